#pragma once

#include <cmath>
#include <cstdint>
#include <stdexcept>

// Settings of a Metropolis simulator, shared with the caller and read at every
// use, so later assignments take effect at the next run or reset.
struct MetropolisOptions {
    std::uint64_t random_seed = 0;  // 0 draws a new seed from std::random_device at every reset
    std::uint64_t number_of_sweeps = 1000;
    double maximum_displacement = 0.0;  // metres; a simulator refuses the default
};

// The test of a maximum displacement d, shared by the simulator and the setter.
inline void require_valid_maximum_displacement(double d) {
    if (!(d > 0.0) || !std::isfinite(d)) {
        throw std::invalid_argument("maximum_displacement must be finite and positive.");
    }
    // Moves span d + d; beyond half the largest double that overflows and every move becomes NaN.
    if (!std::isfinite(d + d)) {
        throw std::invalid_argument("maximum_displacement must be small enough that twice it is finite.");
    }
}
