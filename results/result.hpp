#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "geometry/mc_domain.hpp"
#include "geometry/vector3d.hpp"
#include "results/radial_grid.hpp"
#include "results/sphere_configuration.hpp"
#include "results/statistics.hpp"

// One finished packing. The layout is shared between modules: a Result built in
// one module is moved into a PackingResult registered by another.
class Result {
public:
    using Histogram = std::vector<std::vector<std::vector<std::size_t>>>;
    using Matrix = std::vector<std::vector<std::vector<double>>>;

    std::shared_ptr<MCDomain> domain;
    std::shared_ptr<SphereConfiguration> sphere_configuration;  // the builder's own object, not a copy
    std::size_t number_of_classes;
    Statistics statistics;
    std::vector<double> partial_volume_fractions;
    std::vector<double> partial_volumes;

    Result(std::shared_ptr<MCDomain> domain, std::shared_ptr<SphereConfiguration> sphere_configuration,
           std::size_t number_of_classes, Statistics statistics);

    void compute_partial_sphere_volumes();
    std::vector<std::size_t> count_particles_per_class() const;
    // Part of the native interface; no product path calls it (the pair loops use PairDistanceRows).
    Vector3d apply_minimum_image(Vector3d displacement) const;
    RadialGrid get_radial_grid(std::size_t number_of_bins) const;

    // Bytes that a radial grid and a partial pair correlation of these sizes hold at their peak.
    static std::uint64_t radial_grid_bytes(std::size_t number_of_bins);
    static std::uint64_t pair_correlation_bytes(std::size_t classes, std::size_t n_bins);
    // The length error of a radial grid's vectors when n bins exceed their max_size().
    static void require_radial_grid_length(std::size_t number_of_bins);

    // Pair selection and distances.
    double compute_pair_sampling_scale(std::size_t number_of_spheres, std::size_t pairs_examined) const;
    std::tuple<std::vector<double>, std::vector<int>, std::vector<int>> compute_partial_pair_distances(
        std::size_t maximum_pairs, std::size_t random_seed) const;

    // Partial pair correlation.
    void validate_partial_pair_inputs(std::size_t n_bins) const;
    Histogram build_partial_histogram_ordered(std::size_t n_bins, double r_max, double bin_width,
                                              std::size_t maximum_pairs, std::size_t random_seed,
                                              std::size_t& pairs_examined) const;
    std::pair<std::vector<double>, Matrix> get_uncorrelated_Cij(std::size_t n_bins) const;
    Matrix make_zero_matrix_double(std::size_t number_of_classes, std::size_t n_bins) const;
    Matrix make_zero_matrix_expected(std::size_t number_of_classes, std::size_t n_bins) const;
    Matrix compute_g_from_histogram_and_expected(const Histogram& histogram, const Matrix& expected,
                                                 double scale) const;
    std::pair<std::vector<double>, Matrix> compute_partial_pair_correlation_function(std::size_t n_bins,
                                                                                    std::size_t maximum_pairs,
                                                                                    std::size_t random_seed) const;
};
