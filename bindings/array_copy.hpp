#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include <pybind11/numpy.h>

#include "bindings/running_calls.hpp"
#include "results/sphere_configuration.hpp"
#include "runtime/interrupt_check.hpp"

// out[k] = convert(values[k]) for every k < values.size() as the call began, in
// slices with an interrupt check between them: a result of gigabytes takes
// seconds to copy into fresh pages. The check runs Python code, so the caller
// marks what `values` belongs to (RunningCallScope) when a handler could grow it;
// the length is taken once, since `out` was sized with it.
template <typename In, typename Out, typename Convert>
void copy_in_slices(const std::vector<In>& values, Out* out, Convert convert) {
    const std::size_t size = values.size();
    for (std::size_t first = 0; first < size; first += polled_slice) {
        const std::size_t last = std::min(size, first + polled_slice);
        for (std::size_t k = first; k < last; ++k) {
            out[k] = convert(values[k]);
        }
        poll_interrupt();
    }
}

// A new one-dimensional array holding a copy of values.
template <typename T>
pybind11::array_t<T> copy_to_array(const std::vector<T>& values) {
    pybind11::array_t<T> array(static_cast<pybind11::ssize_t>(values.size()));
    copy_in_slices(values, array.mutable_data(), [](T value) { return value; });
    return array;
}

// A copy of one sequence of a configuration that a simulator may still extend.
// The copy polls, so runs of that configuration are refused until it is done.
template <typename T>
pybind11::array_t<T> copy_sphere_values(const SphereConfiguration& configuration, const std::vector<T>& values) {
    RunningCallScope running{&configuration};
    return copy_to_array(values);
}
