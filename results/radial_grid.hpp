#pragma once

#include <vector>

// Radial bins of the pair operations, up to half the shortest box edge.
struct RadialGrid {
    double r_max;
    double bin_width;
    std::vector<double> bin_centers;
    std::vector<double> shell_volumes;
};
