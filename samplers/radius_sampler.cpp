/*
 * Holds the binning and weight arithmetic that the derived samplers share. A derived constructor
 * sets the bin count, fills the edges and validates them, in that order; apply_binning then maps a
 * drawn radius to a midpoint, and the remaining helpers turn edges into centres, widths and
 * normalised weights.
 */
#include "samplers/radius_sampler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "runtime/allocation_size.hpp"
#include "runtime/interrupt_check.hpp"

RadiusSampler::~RadiusSampler() = default;

// Drops the old edges, so a non-zero count leaves the sampler failing validate_bin_edges until
// they are filled again.
void RadiusSampler::set_number_of_bins(std::size_t bins) {
    number_of_bins = bins;
    bin_edges_.clear();
}

// Checks only that edges exist, not their number or order.
void RadiusSampler::validate_bin_edges() const {
    if (number_of_bins > 0 && bin_edges_.empty()) {
        throw std::runtime_error(
            "RadiusSampler: binning enabled (bins > 0) but bin_edges_ is empty. Derived sampler must "
            "initialize bin_edges_ in its constructor.");
    }
}

double RadiusSampler::apply_binning(double radius) const {
    if (number_of_bins == 0) {
        return radius;
    }
    validate_bin_edges();
    const std::vector<double>& e = bin_edges_;
    const std::size_t n = number_of_bins;
    // Finds the first edge strictly above the radius, so a bin includes its lower edge: with edges
    // 0, 1, 2, radius 1 gives k = 2, j = 1 and midpoint 1.5.
    const auto k = std::upper_bound(e.begin(), e.end(), radius) - e.begin();
    const auto j = k - 1;
    if (j >= 0 && static_cast<std::size_t>(j) < n) {
        return (e[static_cast<std::size_t>(j)] + e[static_cast<std::size_t>(j) + 1]) * 0.5;
    }
    // At or above the last edge, or NaN: the last bin.
    return (e[n - 1] + e[n]) * 0.5;
}

std::vector<double> RadiusSampler::normalize_weights(std::vector<double> weights) const {
    if (weights.empty()) {
        throw std::runtime_error("Distribution produced zero total weight.");
    }
    InterruptPoller poller;
    double sum = 0.0;
    for (double& weight : weights) {
        poller.tick();
        // The negated comparison also catches NaN, which fails every ordering test. Weights 1,
        // NaN, 3 become 0.25, 0, 0.75.
        if (!(std::abs(weight) <= std::numeric_limits<double>::max()) || 0.0 > weight) {
            weight = 0.0;
        }
        sum += weight;
    }
    if (!(sum > 0.0)) {
        throw std::runtime_error("Distribution produced zero total weight.");
    }
    for (double& weight : weights) {
        poller.tick();
        weight /= sum;
    }
    return weights;
}

std::pair<std::vector<double>, std::vector<double>> RadiusSampler::edges_to_centers_and_widths_linear(
    const std::vector<double>& edges) const {
    // Must precede the subtraction below, which would wrap round for empty edges.
    if (edges.size() < 2) {
        throw std::runtime_error("bin_edges must contain at least two points.");
    }
    // The centres and widths, and the weights that to_bins makes from them.
    const std::size_t bins = edges.size() - 1;
    require_memory(saturating_product(bins, 3 * sizeof(double)),
                   [&] { return "radius-bin arrays for " + count_of(bins, "bin", "bins"); });
    return {polled_generate(bins, [&](std::size_t i) { return (edges[i] + edges[i + 1]) * 0.5; }),
            polled_generate(bins, [&](std::size_t i) { return edges[i + 1] - edges[i]; })};
}
