#pragma once

#include <random>
#include <utility>
#include <vector>

#include "samplers/radius_sampler.hpp"

// A finite set of radii with probability weights.
class Discrete : public RadiusSampler {
public:
    std::vector<double> radii;       // in the order given, not sorted
    std::vector<double> cumulative;  // running sums of weights, last entry exactly 1
    std::vector<double> weights;     // normalised to sum 1
    double maximum_radius = 0.0;

    Discrete(std::vector<double> radii_values, std::vector<double> weight_values);

    double sample_radius(std::mt19937_64& engine) override;
    double maximum_possible_radius() const override;
    int bin_index(double radius) const override;
    std::pair<std::vector<double>, std::vector<double>> to_bins() const override;
};
