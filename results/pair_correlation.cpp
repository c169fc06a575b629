// The pair operations of Result: pair distances and partial pair correlations.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "results/allocation_size.hpp"
#include "results/pair_selection.hpp"
#include "results/result.hpp"

namespace {

// Minimum-image distance from the centre of sphere i to that of sphere j.
double pair_distance(const Result& result, std::size_t i, std::size_t j) {
    const std::vector<Vector3d>& centers = result.sphere_configuration->center_positions;
    const Vector3d d = result.apply_minimum_image(
        Vector3d{centers[j].x - centers[i].x, centers[j].y - centers[i].y, centers[j].z - centers[i].z});
    return std::sqrt((d.x * d.x + d.y * d.y) + d.z * d.z);
}

}  // namespace

double Result::compute_pair_sampling_scale(std::size_t number_of_spheres, std::size_t pairs_examined) const {
    const std::uint64_t pairs = number_of_pairs(number_of_spheres);
    if (pairs_examined < pairs && pairs_examined != 0) {
        return static_cast<double>(pairs) / static_cast<double>(pairs_examined);
    }
    return 1.0;
}

std::tuple<std::vector<double>, std::vector<int>, std::vector<int>> Result::compute_partial_pair_distances(
    std::size_t maximum_pairs, std::size_t random_seed) const {
    const SphereConfiguration& configuration = *sphere_configuration;
    const std::size_t n = configuration.center_positions.size();
    std::vector<double> distances;
    std::vector<int> classes_i;
    std::vector<int> classes_j;
    if (n < 2) {
        return {distances, classes_i, classes_j};
    }
    if (configuration.class_index_values.empty()) {
        throw std::runtime_error(
            "compute_partial_pair_distances requires sphere_configuration->class_index_values to be set.");
    }
    if (configuration.class_index_values.size() != n) {
        throw std::runtime_error("class_index_values and center_positions must have the same length.");
    }
    const double r_max = std::min(domain->box_length_z, std::min(domain->box_length_y, domain->box_length_x)) * 0.5;
    const std::uint64_t pairs = number_of_pairs(n);
    const std::size_t retained_at_most = maximum_pairs == 0 ? pairs : std::min<std::uint64_t>(maximum_pairs, pairs);
    require_memory(saturating_product(retained_at_most, sizeof(double) + 2 * sizeof(int)),
                   [&] { return "pair distances for " + count_of(retained_at_most, "pair", "pairs"); });
    // Reserved once for the largest possible count, so appending never reallocates.
    distances.reserve(retained_at_most);
    classes_i.reserve(retained_at_most);
    classes_j.reserve(retained_at_most);
    const std::vector<int>& labels = configuration.class_index_values;
    visit_unordered_pairs(n, maximum_pairs, random_seed, [&](std::size_t i, std::size_t j) {
        const double d = pair_distance(*this, i, j);
        if (d >= r_max) {
            return;
        }
        distances.push_back(d);
        classes_i.push_back(labels[i]);
        classes_j.push_back(labels[j]);
    });
    return {std::move(distances), std::move(classes_i), std::move(classes_j)};
}

void Result::validate_partial_pair_inputs(std::size_t n_bins) const {
    const SphereConfiguration& configuration = *sphere_configuration;
    const std::size_t n = configuration.center_positions.size();
    if (n < 2) {
        throw std::runtime_error("Need at least two particles to compute partial pair correlation.");
    }
    if (n_bins == 0) {
        throw std::runtime_error("number_of_distance_bins must be > 0.");
    }
    if (configuration.class_index_values.empty()) {
        throw std::runtime_error("class_index_values must be set for partial pair correlation.");
    }
    if (configuration.class_index_values.size() != n) {
        throw std::runtime_error("class_index_values {" + std::to_string(configuration.class_index_values.size()) +
                                 "} and center_positions {" + std::to_string(n) + "} must have the same length.");
    }
    if (number_of_classes == 0) {
        throw std::runtime_error("number_of_classes must be > 0.");
    }
    // A NaN volume passes.
    if (domain->volume <= 0) {
        throw std::runtime_error("domain->volume must be > 0.");
    }
}

Result::Histogram Result::build_partial_histogram_ordered(std::size_t n_bins, double r_max, double bin_width,
                                                          std::size_t maximum_pairs, std::size_t random_seed,
                                                          std::size_t& pairs_examined) const {
    const std::vector<int>& labels = sphere_configuration->class_index_values;
    for (const int label : labels) {
        if (label < 0 || static_cast<std::size_t>(label) >= number_of_classes) {
            throw std::runtime_error("Invalid class index in class_index_values.");
        }
    }
    Histogram histogram(number_of_classes,
                        std::vector<std::vector<std::size_t>>(number_of_classes, std::vector<std::size_t>(n_bins, 0)));
    pairs_examined = 0;
    visit_unordered_pairs(sphere_configuration->center_positions.size(), maximum_pairs, random_seed,
                          [&](std::size_t i, std::size_t j) {
                              ++pairs_examined;
                              const double d = pair_distance(*this, i, j);
                              // Written as "not below" so that a NaN distance is skipped too.
                              if (!(d < r_max)) {
                                  return;
                              }
                              const auto bin = static_cast<std::size_t>(d / bin_width);
                              if (bin < n_bins) {
                                  const auto ci = static_cast<std::size_t>(labels[i]);
                                  const auto cj = static_cast<std::size_t>(labels[j]);
                                  // Both orders, so like classes add 2 and H[i][j] == H[j][i].
                                  ++histogram[ci][cj][bin];
                                  ++histogram[cj][ci][bin];
                              }
                          });
    return histogram;
}

std::pair<std::vector<double>, Result::Matrix> Result::get_uncorrelated_Cij(std::size_t n_bins) const {
    validate_partial_pair_inputs(n_bins);
    RadialGrid grid = get_radial_grid(n_bins);
    const std::vector<std::size_t> counts = count_particles_per_class();
    Matrix expected = make_zero_matrix_expected(number_of_classes, n_bins);
    const double volume = domain->volume;
    for (std::size_t i = 0; i < number_of_classes; ++i) {
        if (counts[i] == 0) {
            continue;
        }
        for (std::size_t j = 0; j < number_of_classes; ++j) {
            if (counts[j] == 0) {
                continue;
            }
            // Finite-particle normalisation: a sphere is not its own partner.
            double partners = static_cast<double>(counts[j]);
            if (i == j) {
                partners = partners - 1.0;
            }
            if (!(partners > 0)) {
                partners = 0.0;
            }
            const double density_times_count = (partners / volume) * static_cast<double>(counts[i]);
            for (std::size_t k = 0; k < n_bins; ++k) {
                expected[i][j][k] = grid.shell_volumes[k] * density_times_count;
            }
        }
    }
    return {std::move(grid.bin_centers), std::move(expected)};
}

Result::Matrix Result::make_zero_matrix_double(std::size_t classes, std::size_t n_bins) const {
    return Matrix(classes, std::vector<std::vector<double>>(classes, std::vector<double>(n_bins, 0.0)));
}

Result::Matrix Result::make_zero_matrix_expected(std::size_t classes, std::size_t n_bins) const {
    return make_zero_matrix_double(classes, n_bins);
}

Result::Matrix Result::compute_g_from_histogram_and_expected(const Histogram& histogram, const Matrix& expected,
                                                             double scale) const {
    const std::size_t classes = histogram.size();
    const std::size_t n_bins = classes == 0 ? 0 : histogram[0][0].size();
    Matrix g = make_zero_matrix_double(classes, n_bins);
    for (std::size_t i = 0; i < classes; ++i) {
        for (std::size_t j = 0; j < classes; ++j) {
            for (std::size_t k = 0; k < n_bins; ++k) {
                const double e = expected[i][j][k];
                if (e > 0) {
                    g[i][j][k] = (static_cast<double>(histogram[i][j][k]) * scale) / e;
                }
            }
        }
    }
    return g;
}

std::pair<std::vector<double>, Result::Matrix> Result::compute_partial_pair_correlation_function(
    std::size_t n_bins, std::size_t maximum_pairs, std::size_t random_seed) const {
    validate_partial_pair_inputs(n_bins);
    require_memory(pair_correlation_bytes(number_of_classes, n_bins), [&] {
        return "pair-correlation tables for " + count_of(number_of_classes, "class", "classes") + " and " +
               count_of(n_bins, "bin", "bins");
    });
    RadialGrid grid = get_radial_grid(n_bins);
    std::size_t pairs_examined = 0;
    const Histogram histogram =
        build_partial_histogram_ordered(n_bins, grid.r_max, grid.bin_width, maximum_pairs, random_seed, pairs_examined);
    const Matrix expected = get_uncorrelated_Cij(n_bins).second;
    const double scale = compute_pair_sampling_scale(sphere_configuration->center_positions.size(), pairs_examined);
    return {std::move(grid.bin_centers), compute_g_from_histogram_and_expected(histogram, expected, scale)};
}
