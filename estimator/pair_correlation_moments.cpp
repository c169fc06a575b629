/*
 * Accumulates the mean and spread of pair-correlation tensors one realisation at a time, without
 * keeping the earlier ones. The first tensor fixes the shape and becomes the initial mean; each
 * later one is checked against that shape and folded in by Welford's update. The standard
 * deviation is derived from the summed squared deviations on request, so it can be taken without
 * disturbing the running state.
 */
#include "estimator/pair_correlation_moments.hpp"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "results/result.hpp"
#include "runtime/allocation_size.hpp"

Tensor3 make_zero_tensor_like(const Tensor3& t) {
    Tensor3 zeros(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        zeros[i].resize(t[i].size());
        for (std::size_t j = 0; j < t[i].size(); ++j) {
            zeros[i][j].assign(t[i][j].size(), 0.0);
        }
    }
    return zeros;
}

// The sums and products saturate, so a size too large for 64 bits stays at the maximum instead of
// wrapping round to a small number that would pass.
void PairCorrelationMoments::require_memory_for(std::size_t species, std::size_t bins) {
    // The mean and the squared deviations, the centres, and a realisation's tables at their peak.
    const std::uint64_t moments = saturating_product(nested_table_bytes(species, species, bins, sizeof(double)), 2);
    const std::uint64_t bytes = saturating_sum(saturating_sum(moments, saturating_product(bins, sizeof(double))),
                                               Result::pair_correlation_bytes(species, bins));
    require_memory(bytes, [&] {
        return "pair-correlation estimates for " + count_of(species, "class", "classes") + " and " +
               count_of(bins, "bin", "bins");
    });
}

void PairCorrelationMoments::add(std::vector<double>&& realisation_centers, Tensor3&& g) {
    if (count == 0) {
        take_first(std::move(realisation_centers), std::move(g));
    } else {
        accumulate(realisation_centers, g);
    }
    // Raised last, so a realisation refused by an exception is not counted, and a refused first
    // one leaves the next to be treated as the first.
    count += 1;
}

// Checks the whole shape and the memory before any member is assigned. The tensor must be K x K x
// B, with B the number of centres, because later loops index it by these sizes alone.
void PairCorrelationMoments::take_first(std::vector<double>&& realisation_centers, Tensor3&& g) {
    const std::size_t bins = realisation_centers.size();
    if (bins == 0) {
        throw std::runtime_error("compute_partial_pair_correlation_function returned empty centers");
    }
    const std::size_t species = g.size();
    if (species == 0) {
        throw std::runtime_error("compute_partial_pair_correlation_function returned empty g_matrix");
    }
    for (const auto& row : g) {
        if (row.size() != species) {
            throw std::runtime_error("g_matrix is not K x K along the first two dimensions");
        }
        for (const auto& column : row) {
            if (column.size() != bins) {
                throw std::runtime_error("g_matrix bin dimension does not match centers size");
            }
        }
    }
    // Where the moments are first allocated: after the first realisation was
    // counted and its pair correlation computed, which sized them.
    require_memory_for(species, bins);
    number_of_bins = bins;
    number_of_species = species;
    // The mean of one realisation is that realisation, with zero deviation. The move has to come
    // first, since the zero tensor copies its shape from mean.
    mean = std::move(g);
    squared_deviations = make_zero_tensor_like(mean);
    centers = std::move(realisation_centers);
}

void PairCorrelationMoments::accumulate(const std::vector<double>& realisation_centers, const Tensor3& g) {
    if (realisation_centers.size() != number_of_bins) {
        throw std::runtime_error("centers size changed across samples");
    }
    if (g.size() != number_of_species) {
        throw std::runtime_error("g_matrix K dimension changed across samples");
    }
    // The full shape is verified before the first element is updated, so a mismatch cannot leave
    // the moments half changed.
    for (const auto& row : g) {
        if (row.size() != number_of_species) {
            throw std::runtime_error("g_matrix second dimension changed across samples");
        }
        for (const auto& column : row) {
            if (column.size() != number_of_bins) {
                throw std::runtime_error("g_matrix bin dimension changed across samples");
            }
        }
    }
    // count still excludes this realisation, hence the + 1. For a bin with 2 and then 4, delta is
    // 2 and w is 0.5: the mean becomes 3 and the squared deviations (4 - 3) * 2 = 2.
    const double w = 1.0 / static_cast<double>(count + 1);
    for (std::size_t i = 0; i < number_of_species; ++i) {
        for (std::size_t j = 0; j < number_of_species; ++j) {
            std::vector<double>& m = mean[i][j];
            std::vector<double>& m2 = squared_deviations[i][j];
            const std::vector<double>& x = g[i][j];
            for (std::size_t b = 0; b < number_of_bins; ++b) {
                const double delta = x[b] - m[b];
                m[b] = w * delta + m[b];
                // Uses the updated mean, as Welford's update requires.
                m2[b] = (x[b] - m[b]) * delta + m2[b];
            }
        }
    }
}

// Divides by n - 1, so number_of_samples has to be the number of realisations added. The values 2
// and 4 leave squared deviations of 2 and give sqrt(2 / 1), about 1.414. Below two samples the
// zeros stand, which also avoids a division by zero.
Tensor3 PairCorrelationMoments::standard_deviation(std::size_t number_of_samples) const {
    Tensor3 deviation = make_zero_tensor_like(mean);
    if (number_of_samples >= 2) {
        const double w = 1.0 / static_cast<double>(number_of_samples - 1);
        for (std::size_t i = 0; i < deviation.size(); ++i) {
            for (std::size_t j = 0; j < deviation[i].size(); ++j) {
                for (std::size_t b = 0; b < deviation[i][j].size(); ++b) {
                    deviation[i][j][b] = std::sqrt(squared_deviations[i][j][b] * w);
                }
            }
        }
    }
    return deviation;
}
