// The pair operations of Result: pair distances and partial pair correlations.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "results/pair_distance_rows.hpp"
#include "results/pair_selection.hpp"
#include "results/result.hpp"
#include "runtime/allocation_size.hpp"
#include "runtime/interrupt_check.hpp"

namespace {

// Pair counts per unordered class pair {a, b} and bin, in one flat array with
// one more slot per class pair for pairs that are not binned. A pair of classes
// (a, b) adds to H[a][b] and H[b][a] alike, so the unordered count is all that
// H needs.
class UnorderedPairCounts {
public:
    // Gives each unordered class pair one row of n_bins + 1 counts and records where that row
    // starts. With 2 classes and 3 bins the stride is 4: {0,0} starts at 0, {0,1} at 4 and {1,1}
    // at 8, for 12 counts in all.
    UnorderedPairCounts(std::size_t classes, std::size_t n_bins)
        : classes_(classes), stride_(n_bins + 1), slot_of_(classes * classes) {
        std::size_t slot = 0;
        for (std::size_t a = 0; a < classes; ++a) {
            for (std::size_t b = a; b < classes; ++b) {
                // Both orders of a pair get the same offset, so callers need not sort the two
                // labels before counting.
                slot_of_[a * classes + b] = slot * stride_;
                slot_of_[b * classes + a] = slot * stride_;
                ++slot;
            }
        }
        counts_.assign(slot * stride_, 0);
    }

    // Offsets of the class pairs {a, b} for b = 0 .. C-1, into data().
    const std::size_t* offsets_for(std::size_t a) const { return slot_of_.data() + a * classes_; }
    std::uint64_t* data() { return counts_.data(); }

    // H[a][b][k] = H[b][a][k] = the count of {a, b}; like classes count twice.
    void mirror_into(Result::Histogram& histogram) const {
        // Leaves out the extra last slot, so pairs that were not binned never reach the histogram.
        const std::size_t n_bins = stride_ - 1;
        InterruptPoller poller;
        for (std::size_t a = 0; a < classes_; ++a) {
            for (std::size_t b = 0; b < classes_; ++b) {
                const std::uint64_t* counts = counts_.data() + slot_of_[a * classes_ + b];
                // A pair of unlike classes adds one to H[a][b] and one to H[b][a], while a like
                // pair adds both to the same cell. Five pairs of {0,0} become 10, and five of
                // {0,1} become 5 in each of two cells.
                const std::uint64_t factor = a == b ? 2 : 1;
                for (std::size_t k = 0; k < n_bins; ++k) {
                    poller.tick();
                    histogram[a][b][k] = factor * counts[k];
                }
            }
        }
    }

private:
    std::size_t classes_;
    // Row length, one more than the number of bins.
    std::size_t stride_;
    // Start of the row for each ordered (a, b), already multiplied by the stride.
    std::vector<std::size_t> slot_of_;
    std::vector<std::uint64_t> counts_;
};

}  // namespace

// Factor that raises counts from a sample to the full number of pairs: 499500 pairs with 49950
// examined gives 10. A complete pass gives 1, and so does an examined count of zero, which avoids
// dividing by it.
double Result::compute_pair_sampling_scale(std::size_t number_of_spheres, std::size_t pairs_examined) const {
    const std::uint64_t pairs = number_of_pairs(number_of_spheres);
    if (pairs_examined < pairs && pairs_examined != 0) {
        return static_cast<double>(pairs) / static_cast<double>(pairs_examined);
    }
    return 1.0;
}

// Fills three parallel vectors: entry t of each describes the same pair. Pairs at or beyond r_max
// are dropped, so the result may be shorter than the number of pairs visited.
std::tuple<std::vector<double>, std::vector<int>, std::vector<int>> Result::compute_partial_pair_distances(
    std::size_t maximum_pairs, std::size_t random_seed) const {
    const SphereConfiguration& configuration = *sphere_configuration;
    const std::size_t n = configuration.center_positions.size();
    std::vector<double> distances;
    std::vector<int> classes_i;
    std::vector<int> classes_j;
    // Comes before the label checks, so fewer than two spheres give empty vectors even when they
    // are unlabelled.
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
    const double r_max = domain->half_shortest_edge();
    const std::uint64_t pairs = number_of_pairs(n);
    // A maximum of 0 means every pair. Out of 10 pairs, 0 and 50 both allow 10, and 4 allows 4.
    const std::size_t retained_at_most = maximum_pairs == 0 ? pairs : std::min<std::uint64_t>(maximum_pairs, pairs);
    // The distances are reserved first, and have the smallest max_size() of the three.
    require_vector_length<double>(retained_at_most, vector_reserve_length_error);
    // Each pair costs one double and two ints, 16 bytes where those are 8 and 4 bytes wide. The
    // product saturates, so a huge request cannot wrap round to a small one and slip through.
    require_memory(saturating_product(retained_at_most, sizeof(double) + 2 * sizeof(int)),
                   [&] { return "pair distances for " + count_of(retained_at_most, "pair", "pairs"); });
    // Reserved once for the largest possible count, so appending never reallocates.
    distances.reserve(retained_at_most);
    classes_i.reserve(retained_at_most);
    classes_j.reserve(retained_at_most);
    const std::vector<int>& labels = configuration.class_index_values;
    const PairDistanceRows rows(configuration.center_positions, *domain);
    // A NaN distance is kept.
    const auto keep = [&](std::size_t i, std::size_t j, double d) {
        if (d >= r_max) {
            return;
        }
        distances.push_back(d);
        classes_i.push_back(labels[i]);
        classes_j.push_back(labels[j]);
    };
    // One buffer reused for each run of pairs. row_block writes count values into it, so a run
    // must not exceed the block_size that is also passed to the visitor.
    alignas(16) double run_distances[PairDistanceRows::block_size];
    // Pairs arrive either as a run of consecutive partners first, first + 1, ... of sphere i or
    // one at a time; both callbacks end in keep, so the same cutoff applies.
    visit_unordered_pairs(
        n, maximum_pairs, random_seed, PairDistanceRows::block_size,
        [&](std::size_t i, std::size_t first, std::size_t count) {
            rows.row_block(i, first, count, run_distances, [](double d) { return d; });
            for (std::size_t t = 0; t < count; ++t) {
                keep(i, first + t, run_distances[t]);
            }
        },
        [&](std::size_t i, std::size_t j) { keep(i, j, rows.distance(i, j)); });
    return {std::move(distances), std::move(classes_i), std::move(classes_j)};
}

// Checks that labels exist and match the spheres in number, but not their values; the histogram
// builder tests those before it uses them as indices.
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
    // Every label is checked up front because the counting callbacks use labels as raw offsets
    // without a bounds test.
    for (const int label : labels) {
        if (label < 0 || static_cast<std::size_t>(label) >= number_of_classes) {
            throw std::runtime_error("Invalid class index in class_index_values.");
        }
    }
    Histogram histogram(number_of_classes,
                        std::vector<std::vector<std::size_t>>(number_of_classes, std::vector<std::size_t>(n_bins, 0)));
    pairs_examined = 0;
    const std::size_t n = sphere_configuration->center_positions.size();
    const PairDistanceRows rows(sphere_configuration->center_positions, *domain);
    UnorderedPairCounts counts(number_of_classes, n_bins);
    std::uint64_t* const slots = counts.data();
    // A pair's slot within its class pair's row of counts: the bin, or n_bins
    // when the distance is not below r_max (NaN too) or its bin is n_bins or more.
    const auto last = static_cast<double>(n_bins);
    // With 4 bins of width 0.5 and r_max 2, d = 1.2 gives 2.4, later truncated to slot 2, and d =
    // 2.0 gives slot 4, the unbinned one. The test against last also catches a d just below r_max
    // whose quotient rounds up to n_bins.
    const auto bin_slot = [r_max, bin_width, last](double d) {
        const double bin = d / bin_width;
        const double kept = bin < last ? bin : last;
        return d < r_max ? kept : last;
    };
    alignas(16) double run_slots[PairDistanceRows::block_size];
    visit_unordered_pairs(
        n, maximum_pairs, random_seed, PairDistanceRows::block_size,
        [&](std::size_t i, std::size_t first, std::size_t count) {
            rows.row_block(i, first, count, run_slots, bin_slot);
            const std::size_t* const offsets = counts.offsets_for(static_cast<std::size_t>(labels[i]));
            const int* const classes = labels.data() + first;
            for (std::size_t t = 0; t < count; ++t) {
                // The cast truncates toward zero, which turns the quotient into its bin. bin_slot
                // caps the value at n_bins, so the index stays within the class pair's row.
                ++slots[offsets[classes[t]] + static_cast<std::size_t>(static_cast<std::int64_t>(run_slots[t]))];
            }
        },
        [&](std::size_t i, std::size_t j) {
            const double slot = bin_slot(rows.distance(i, j));
            ++slots[counts.offsets_for(static_cast<std::size_t>(labels[i]))[labels[j]] +
                    static_cast<std::size_t>(static_cast<std::int64_t>(slot))];
        });
    // Pairs beyond r_max count as examined too, because the sampling scale compares pairs visited,
    // not pairs binned.
    pairs_examined = selects_all_pairs(n, maximum_pairs) ? number_of_pairs(n) : maximum_pairs;
    counts.mirror_into(histogram);
    return histogram;
}

// Expected ordered pair counts for uncorrelated spheres: the count of class i times the density of
// partners in class j times the shell volume. With 10 and 20 spheres, volume 100 and a shell of 2,
// unlike classes expect 4 in either order, and class 0 with itself expects 9 / 100 * 10 * 2 = 1.8.
std::pair<std::vector<double>, Result::Matrix> Result::get_uncorrelated_Cij(std::size_t n_bins) const {
    validate_partial_pair_inputs(n_bins);
    RadialGrid grid = get_radial_grid(n_bins);
    const std::vector<std::size_t> counts = count_particles_per_class();
    Matrix expected = make_zero_matrix_expected(number_of_classes, n_bins);
    const double volume = domain->volume;
    InterruptPoller poller;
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
            // A class with a single sphere has no partner of its own kind, so its expected count
            // is zero.
            if (!(partners > 0)) {
                partners = 0.0;
            }
            const double density_times_count = (partners / volume) * static_cast<double>(counts[i]);
            for (std::size_t k = 0; k < n_bins; ++k) {
                poller.tick();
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

// Divides the scaled counts by the expected ones: 12 counted with scale 10 against 100 expected
// gives 1.2. Where the expectation is zero or NaN, g keeps its initial 0 instead of being divided.
Result::Matrix Result::compute_g_from_histogram_and_expected(const Histogram& histogram, const Matrix& expected,
                                                             double scale) const {
    const std::size_t classes = histogram.size();
    // The bin count is read from the first cell, which does not exist when there are no classes.
    const std::size_t n_bins = classes == 0 ? 0 : histogram[0][0].size();
    Matrix g = make_zero_matrix_double(classes, n_bins);
    InterruptPoller poller;
    for (std::size_t i = 0; i < classes; ++i) {
        for (std::size_t j = 0; j < classes; ++j) {
            for (std::size_t k = 0; k < n_bins; ++k) {
                poller.tick();
                const double e = expected[i][j][k];
                if (e > 0) {
                    g[i][j][k] = (static_cast<double>(histogram[i][j][k]) * scale) / e;
                }
            }
        }
    }
    return g;
}

// Runs the checks and the memory estimate before any table is built, then counts pairs, computes
// the expected counts and divides the two.
std::pair<std::vector<double>, Result::Matrix> Result::compute_partial_pair_correlation_function(
    std::size_t n_bins, std::size_t maximum_pairs, std::size_t random_seed) const {
    validate_partial_pair_inputs(n_bins);
    // The radial grid is the first of the tables to be allocated.
    require_radial_grid_length(n_bins);
    require_memory(pair_correlation_bytes(number_of_classes, n_bins), [&] {
        return "pair-correlation tables for " + count_of(number_of_classes, "class", "classes") + " and " +
               count_of(n_bins, "bin", "bins");
    });
    RadialGrid grid = get_radial_grid(n_bins);
    std::size_t pairs_examined = 0;
    // Uses the grid's own cutoff and bin width, so the bins counted here match the shells whose
    // volumes enter the expected counts.
    const Histogram histogram =
        build_partial_histogram_ordered(n_bins, grid.r_max, grid.bin_width, maximum_pairs, random_seed, pairs_examined);
    // Builds its own grid from the same n_bins, so bin k means the same shell in both tables; only
    // the matrix is kept.
    const Matrix expected = get_uncorrelated_Cij(n_bins).second;
    const double scale = compute_pair_sampling_scale(sphere_configuration->center_positions.size(), pairs_examined);
    return {std::move(grid.bin_centers), compute_g_from_histogram_and_expected(histogram, expected, scale)};
}
