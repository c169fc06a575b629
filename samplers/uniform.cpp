/*
 * Draws radii evenly between two bounds by scaling one uniform number, then snaps them to a bin
 * midpoint when binning is on. Drawing and to_bins rely on the stored edges, whereas bin_index
 * needs just the bounds and the bin count.
 */
#include "samplers/uniform.hpp"

#include <cstddef>
#include <stdexcept>

#include "geometry/uniform_unit.hpp"
#include "samplers/bin_edges.hpp"

Uniform::Uniform(double minimum_radius_value, double maximum_radius_value, int bins)
    : minimum_radius(minimum_radius_value), maximum_radius(maximum_radius_value) {
    if (minimum_radius <= 0.0 || maximum_radius <= 0.0) {
        throw std::invalid_argument("Radii must be positive.");
    }
    if (minimum_radius > maximum_radius) {
        throw std::invalid_argument("maximum_radius must be >= minimum_radius.");
    }
    if (bins < 0) {
        throw std::invalid_argument("Number of bins must be non-negative.");
    }
    set_number_of_bins(static_cast<std::size_t>(bins));
    fill_linear_bin_edges(bin_edges_, number_of_bins, minimum_radius, maximum_radius);
    validate_bin_edges();
}

double Uniform::sample_radius(std::mt19937_64& engine) {
    const double u = draw_uniform_unit(engine);
    return apply_binning((maximum_radius - minimum_radius) * u + minimum_radius);
}

double Uniform::maximum_possible_radius() const { return maximum_radius; }

int Uniform::bin_index(double radius) const {
    const std::size_t n = number_of_bins;
    if (n == 0) {
        return -1;
    }
    // These two tests also settle equal bounds, for which the division below would be by zero: any
    // ordinary radius is caught by one of them.
    if (radius <= minimum_radius) {
        return 0;
    }
    if (radius >= maximum_radius) {
        return static_cast<int>(n - 1);
    }
    // Computed from the bounds, not the edges: the edges are gone after set_number_of_bins.
    const double scaled = (radius - minimum_radius) / (maximum_radius - minimum_radius) * static_cast<double>(n);
    // A quotient that rounds up to n belongs to the last class; so does a NaN radius,
    // whose integer part is undefined.
    if (!(scaled < static_cast<double>(n))) {
        return static_cast<int>(n - 1);
    }
    // Truncation gives the class: for bounds 1 and 3 with four bins, radius 2.2 scales to 2.4 and
    // lands in class 2.
    return static_cast<int>(static_cast<std::size_t>(scaled));
}

std::pair<std::vector<double>, std::vector<double>> Uniform::to_bins() const {
    if (number_of_bins == 0) {
        throw std::runtime_error("Uniform::to_bins requires bins > 0.");
    }
    validate_bin_edges();
    auto [centers, widths] = edges_to_centers_and_widths_linear(bin_edges_);
    // Under a uniform density a bin's probability is proportional to its width, so the widths
    // serve as weights. Equal bounds make every width 0, and normalize_weights throws.
    return {std::move(centers), normalize_weights(std::move(widths))};
}
