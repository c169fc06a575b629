#include "samplers/normal.hpp"

#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "runtime/interrupt_check.hpp"
#include "samplers/bin_edges.hpp"

Normal::Normal(double mean_value, double sigma_value, double maximum_radius_clip_value, int bins)
    : mean(mean_value), sigma(sigma_value), maximum_radius_clip(maximum_radius_clip_value) {
    if (!std::isfinite(mean) || !std::isfinite(sigma) || !std::isfinite(maximum_radius_clip)) {
        throw std::invalid_argument("Normal: mean, sigma, and maximum_radius_clip must be finite.");
    }
    if (mean < 0.0) {
        throw std::invalid_argument("Normal: mean must be non-negative, and positive when sigma is zero.");
    }
    if (sigma == 0.0 && mean == 0.0) {
        throw std::invalid_argument("Normal: mean must be non-negative, and positive when sigma is zero.");
    }
    if (sigma < 0.0) {
        throw std::invalid_argument("Normal: sigma must be >= 0.");
    }
    if (maximum_radius_clip <= 0.0) {
        throw std::invalid_argument("Normal: maximum_radius_clip must be positive.");
    }
    if (bins < 0) {
        throw std::invalid_argument("Number of bins must be non-negative.");
    }
    set_number_of_bins(static_cast<std::size_t>(bins));
    fill_linear_bin_edges(bin_edges_, number_of_bins, 0.0, maximum_radius_clip);
    validate_bin_edges();
}

double Normal::sample_radius(std::mt19937_64& engine) {
    if (sigma == 0.0) {
        return apply_binning(clip_radius(mean, maximum_radius_clip));
    }
    // libstdc++'s polar method takes each uniform from generate_canonical, which on a
    // 64-bit engine is draw_uniform_unit. A fresh distribution per call, so no reserved
    // value carries over to the next call; within the call the redraws use it first.
    std::normal_distribution<double> normal(mean, sigma);
    double radius = normal(engine);
    while (radius <= 0.0) {
        radius = normal(engine);
    }
    return apply_binning(clip_radius(radius, maximum_radius_clip));
}

double Normal::maximum_possible_radius() const { return maximum_radius_clip; }

int Normal::bin_index(double radius) const {
    if (number_of_bins == 0) {
        return 0;
    }
    return edge_search_class(bin_edges_, number_of_bins, radius);
}

std::pair<std::vector<double>, std::vector<double>> Normal::to_bins() const {
    const std::size_t n = number_of_bins;
    if (n == 0) {
        throw std::runtime_error("Normal::to_bins requires bins > 0.");
    }
    validate_bin_edges();
    auto [centers, widths] = edges_to_centers_and_widths_linear(bin_edges_);
    if (sigma == 0.0) {
        std::vector<double> weights = polled_vector<double>(n);
        weights[static_cast<std::size_t>(bin_index(clip_radius(mean, maximum_radius_clip)))] = 1.0;
        return {std::move(centers), std::move(weights)};
    }
    const std::vector<double>& e = bin_edges_;
    const double s = 1.4142135623730951 * sigma;
    // Mass of the positive half-line, the conditioning of the draws.
    const double z = 0.5 * std::erfc((0.0 - mean) / s);
    std::vector<double> weights = polled_generate(n, [&](std::size_t i) {
        return (0.5 * std::erfc((e[i] - mean) / s) - 0.5 * std::erfc((e[i + 1] - mean) / s)) / z;
    });
    // Draws above the clip are returned as the clip, so their mass belongs to the last bin.
    weights[n - 1] += 0.5 * std::erfc((maximum_radius_clip - mean) / s) / z;
    return {std::move(centers), normalize_weights(std::move(weights))};
}
