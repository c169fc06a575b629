#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "geometry/mc_domain.hpp"

// Ensemble estimate of the partial pair-correlation functions g_ij(r).
struct EstimateResult {
    std::shared_ptr<MCDomain> domain;
    std::vector<double> centers;  // radial bin centres, metres
    std::vector<std::vector<std::vector<double>>> mean_g;  // [class i][class j][radial bin]
    std::vector<std::vector<std::vector<double>>> std_g;   // sample standard deviation
    std::size_t number_of_species;
    std::size_t number_of_bins;
};
