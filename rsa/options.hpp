#pragma once

#include <cstdint>

// RSA run settings. Created by the package's packing module and read, never
// written, by the RSA engine; the field order is shared between modules.
struct Options {
    std::uint64_t random_seed;                     // 0: one value from std::random_device
    std::uint64_t maximum_iterations;              // 0: a run makes no trial
    std::uint64_t target_sphere_count;             // 0: no target
    std::uint64_t maximum_consecutive_rejections;  // 0: no limit
    double target_packing_fraction;                // <= 0 or NaN: no target
    double minimum_gap;                            // metres, used as max(0, value)
    double wall_clearance;                         // metres, used as max(0, value)
    double grid_cell_size;                         // metres; <= 0 or NaN: automatic
    bool fixed_radius_retry;
};
