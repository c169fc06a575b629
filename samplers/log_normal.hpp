#pragma once

#include <random>
#include <utility>
#include <vector>

#include "samplers/radius_sampler.hpp"

// Log-normal radii clipped at an upper radius; mu and sigma are the parameters
// of the radius's natural logarithm (radius in metres).
class LogNormal : public RadiusSampler {
public:
    double mu;
    double sigma;
    double maximum_radius_clip;

    LogNormal(double mu_value, double sigma_value, double maximum_radius_clip_value, int bins);

    double sample_radius(std::mt19937_64& engine) override;
    double maximum_possible_radius() const override;
    int bin_index(double radius) const override;
    std::pair<std::vector<double>, std::vector<double>> to_bins() const override;
};
