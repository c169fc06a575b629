/*
 * Draws radii from a finite weighted list by inverting its running sums. The constructor checks
 * both lists, scales the weights in place to probabilities and builds the sums that sample_radius
 * searches. Bin edges span the smallest to the largest radius and serve bin_index alone, while
 * to_bins hands back the stored radii and weights in the order given.
 */
#include "samplers/discrete.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "geometry/uniform_unit.hpp"
#include "samplers/bin_edges.hpp"

Discrete::Discrete(std::vector<double> radii_values, std::vector<double> weight_values)
    : radii(std::move(radii_values)), weights(std::move(weight_values)) {
    if (radii.empty()) {
        throw std::invalid_argument("radii must not be empty.");
    }
    if (weights.size() != radii.size()) {
        throw std::invalid_argument("weights must match radii size.");
    }
    maximum_radius = 0.0;
    for (const double radius : radii) {
        if (radius <= 0.0) {
            throw std::invalid_argument("radii must be positive.");
        }
        if (radius > maximum_radius) {
            maximum_radius = radius;
        }
    }
    double sum = 0.0;
    for (const double weight : weights) {
        if (weight < 0.0) {
            throw std::invalid_argument("weights must be >= 0.");
        }
        sum += weight;
    }
    if (sum <= 0.0) {
        throw std::invalid_argument("weights must sum to a positive value.");
    }
    // Divided by an infinite sum every finite weight would become 0 and only the
    // last radius be drawn. A NaN sum still passes.
    if (std::isinf(sum)) {
        throw std::invalid_argument("weights must sum to a finite value.");
    }
    for (double& weight : weights) {
        weight /= sum;
    }
    cumulative.reserve(weights.size());
    double running = 0.0;
    for (const double weight : weights) {
        running += weight;
        cumulative.push_back(running);
    }
    // Rounding can leave the running sum just below 1; the last radius must take every draw.
    cumulative.back() = 1.0;

    double minimum_radius = radii.front();
    for (const double radius : radii) {
        if (radius < minimum_radius) {
            minimum_radius = radius;
        }
    }
    // One bin for each listed radius, duplicates included, though a bin need not hold exactly one.
    // Radii 1, 2 and 4 give edges 1, 2, 3, 4, so 2 falls in class 1 and 4 is clamped to class 2.
    // The count is set first because setting it clears the edges.
    set_number_of_bins(radii.size());
    fill_linear_bin_edges(bin_edges_, number_of_bins, minimum_radius, maximum_radius);
    validate_bin_edges();
}

double Discrete::sample_radius(std::mt19937_64& engine) {
    const double u = draw_uniform_unit(engine);
    // The first running sum at or above u picks the radius: weights 1 and 3 give sums 0.25 and 1,
    // so u = 0.2 takes the first and u = 0.3 the second.
    auto index = static_cast<std::size_t>(std::lower_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin());
    if (index > radii.size() - 1) {
        index = radii.size() - 1;
    }
    // Drawn radii are returned as given, never snapped to a bin midpoint.
    return radii[index];
}

double Discrete::maximum_possible_radius() const { return maximum_radius; }

int Discrete::bin_index(double radius) const {
    if (number_of_bins == 0) {
        return -1;
    }
    return edge_search_class(bin_edges_, number_of_bins, radius);
}

std::pair<std::vector<double>, std::vector<double>> Discrete::to_bins() const {
    // The lists are public and can change after construction, so their sizes are checked again.
    if (radii.empty()) {
        throw std::runtime_error("Discrete::to_bins: radii is empty.");
    }
    if (weights.size() != radii.size()) {
        throw std::runtime_error("Discrete::to_bins: weights and radii size mismatch.");
    }
    return {radii, weights};
}
