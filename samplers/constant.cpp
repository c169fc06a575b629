#include "samplers/constant.hpp"

#include <stdexcept>

Constant::Constant(double radius_value, int bins) : radius(radius_value) {
    if (radius <= 0.0) {
        throw std::invalid_argument("Radius must be positive.");
    }
    if (bins < 0) {
        throw std::invalid_argument("Number of bins must be non-negative.");
    }
    // The bin count asked for is only checked: one radius is one class.
    set_number_of_bins(1);
    bin_edges_ = {radius, radius};
    validate_bin_edges();
}

double Constant::sample_radius(std::mt19937_64& /*engine*/) { return apply_binning(radius); }

double Constant::maximum_possible_radius() const { return radius; }

int Constant::bin_index(double /*radius_value*/) const { return 0; }

std::pair<std::vector<double>, std::vector<double>> Constant::to_bins() const { return {{radius}, {1.0}}; }
