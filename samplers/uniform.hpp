/*
 * Declares a sampler of evenly spread radii whose constructor checks the bounds and fills the
 * inherited bin edges.
 */
#pragma once

#include <random>
#include <utility>
#include <vector>

#include "samplers/radius_sampler.hpp"

// Radii uniform between two bounds.
class Uniform : public RadiusSampler {
public:
    // May equal maximum_radius, but the constructor refuses a larger value.
    double minimum_radius;
    double maximum_radius;

    Uniform(double minimum_radius_value, double maximum_radius_value, int bins);

    double sample_radius(std::mt19937_64& engine) override;
    double maximum_possible_radius() const override;
    int bin_index(double radius) const override;
    std::pair<std::vector<double>, std::vector<double>> to_bins() const override;
};
