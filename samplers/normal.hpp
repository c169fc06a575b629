#pragma once

#include <random>
#include <utility>
#include <vector>

#include "samplers/radius_sampler.hpp"

// Normal radii conditioned to be positive, then clipped at an upper radius.
class Normal : public RadiusSampler {
public:
    double mean;
    double sigma;
    double maximum_radius_clip;

    Normal(double mean_value, double sigma_value, double maximum_radius_clip_value, int bins);

    double sample_radius(std::mt19937_64& engine) override;
    double maximum_possible_radius() const override;
    int bin_index(double radius) const override;
    std::pair<std::vector<double>, std::vector<double>> to_bins() const override;
};
