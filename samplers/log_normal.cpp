/*
 * Draws log-normal radii by exponentiating a scaled normal value, then clips them and, when
 * binning is on, replaces them with a bin midpoint. The constructor lays equal-width edges from 0
 * to the clip, which sample_radius, bin_index and to_bins share. With zero bins the draws stay
 * continuous, bin_index gives -1 and to_bins throws.
 */
#include "samplers/log_normal.hpp"

#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "runtime/interrupt_check.hpp"
#include "samplers/bin_edges.hpp"

LogNormal::LogNormal(double mu_value, double sigma_value, double maximum_radius_clip_value, int bins)
    : mu(mu_value), sigma(sigma_value), maximum_radius_clip(maximum_radius_clip_value) {
    if (sigma < 0.0) {
        throw std::invalid_argument("sigma must be >= 0.");
    }
    if (maximum_radius_clip <= 0.0) {
        throw std::invalid_argument("maximum_radius_clip must be positive.");
    }
    if (bins < 0) {
        throw std::invalid_argument("Number of bins must be non-negative.");
    }
    set_number_of_bins(static_cast<std::size_t>(bins));
    fill_linear_bin_edges(bin_edges_, number_of_bins, 0.0, maximum_radius_clip);
    validate_bin_edges();
}

double LogNormal::sample_radius(std::mt19937_64& engine) {
    // A fresh standard normal per call: the second value of the polar pair is dropped.
    std::normal_distribution<double> standard_normal;
    const double z = standard_normal(engine);
    // Clipping comes before binning, so a draw beyond the clip gets the last midpoint: with clip 4
    // and four bins, 7 becomes 4 and then 3.5.
    return apply_binning(clip_radius(std::exp(sigma * z + mu), maximum_radius_clip));
}

double LogNormal::maximum_possible_radius() const { return maximum_radius_clip; }

int LogNormal::bin_index(double radius) const {
    if (number_of_bins == 0) {
        return -1;
    }
    return edge_search_class(bin_edges_, number_of_bins, radius);
}

std::pair<std::vector<double>, std::vector<double>> LogNormal::to_bins() const {
    if (number_of_bins == 0) {
        throw std::runtime_error("LogNormal::to_bins requires bins > 0.");
    }
    // A zero sigma is accepted for drawing, where the radius is exp(mu) before clipping, but the
    // density below divides by sigma.
    if (sigma <= 0.0) {
        throw std::runtime_error("LogNormal::to_bins requires sigma > 0.");
    }
    validate_bin_edges();
    auto [centers, widths] = edges_to_centers_and_widths_linear(bin_edges_);
    std::vector<double> weights = polled_generate(centers.size(), [&](std::size_t i) {
        const double c = centers[i];
        if (c <= 0.0) {
            return 0.0;
        }
        // Density at the bin centre times the bin width; the tail above the clip is left out.
        const double t = (std::log(c) - mu) / sigma;
        return std::exp(t * (-0.5 * t)) / (c * (sigma * 2.5066282746310002)) * widths[i];
    });
    // Rescaling makes the weights sum to 1; if the density underflows to 0 in every bin,
    // normalize_weights throws.
    return {std::move(centers), normalize_weights(std::move(weights))};
}
