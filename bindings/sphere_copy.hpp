#pragma once

#include <vector>

#include "bindings/array_copy.hpp"
#include "bindings/running_calls.hpp"
#include "results/sphere_configuration.hpp"

// A new array holding one sequence of a configuration that a simulator may
// still extend or move, as `&SphereConfiguration::radii_values`: (N, 3) for the
// positions, (N,) for the others. The copy polls, so runs that would change the
// configuration are refused until it is done.
template <typename T>
auto copy_sphere_values(const SphereConfiguration& configuration, std::vector<T> SphereConfiguration::*values) {
    RunningCallScope running{&configuration};
    return copy_to_array(configuration.*values);
}
