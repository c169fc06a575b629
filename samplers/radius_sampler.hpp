#pragma once

#include <cstddef>
#include <random>
#include <utility>
#include <vector>

// The abstract radius distribution. Samplers made by one module are used by
// another through the shared type registry, so the order of the virtual
// operations and the base fields below are a layout contract: do not reorder.
class RadiusSampler {
public:
    std::size_t number_of_bins = 0;  // 0: binning disabled
    std::vector<double> bin_edges_;  // ascending, metres

    virtual ~RadiusSampler();
    virtual double sample_radius(std::mt19937_64& engine) = 0;
    virtual double maximum_possible_radius() const = 0;
    virtual int bin_index(double radius) const = 0;
    virtual std::pair<std::vector<double>, std::vector<double>> to_bins() const = 0;

    std::size_t get_number_of_bins() const { return number_of_bins; }
    void set_number_of_bins(std::size_t bins);
    void validate_bin_edges() const;
    double apply_binning(double radius) const;
    std::vector<double> normalize_weights(std::vector<double> weights) const;
    std::pair<std::vector<double>, std::vector<double>> edges_to_centers_and_widths_linear(
        const std::vector<double>& edges) const;
};
