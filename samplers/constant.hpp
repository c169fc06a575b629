#pragma once

#include <random>
#include <utility>
#include <vector>

#include "samplers/radius_sampler.hpp"

// Every particle has the same radius; always one radius class.
class Constant : public RadiusSampler {
public:
    double radius;

    Constant(double radius_value, int bins);

    double sample_radius(std::mt19937_64& engine) override;
    double maximum_possible_radius() const override;
    int bin_index(double radius_value) const override;
    std::pair<std::vector<double>, std::vector<double>> to_bins() const override;
};
