#pragma once

#include <cstdint>

// Settings of a Metropolis simulator, shared with the caller and read at every
// use, so later assignments take effect at the next run or reset.
struct MetropolisOptions {
    std::uint64_t random_seed = 0;  // 0 draws a new seed from std::random_device at every reset
    std::uint64_t number_of_sweeps = 1000;
    double maximum_displacement = 0.0;  // metres; a simulator refuses the default
};
