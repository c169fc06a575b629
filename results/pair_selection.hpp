#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "results/interrupt_check.hpp"

// Unordered pairs (i, j), 0 <= i < j < N, have the linear index
// k = i(2N-1-i)/2 + (j - i - 1): (0,1), (0,2), .., (0,N-1), (1,2), .., (N-2,N-1).
// All pair arithmetic is unsigned 64-bit.

inline std::uint64_t number_of_pairs(std::uint64_t number_of_spheres) {
    return ((number_of_spheres - 1) * number_of_spheres) / 2;
}

// The pair (i, j) of linear index k among N spheres, found by bisection on i.
std::pair<std::uint64_t, std::uint64_t> decode_pair_index(std::uint64_t k, std::uint64_t number_of_spheres);

// M distinct linear indices drawn uniformly from [0, P) by Floyd's sampling
// from a fresh engine seeded with random_seed, in increasing order. Requires M <= P.
std::vector<std::uint64_t> sample_pair_indices(std::uint64_t pairs, std::uint64_t maximum_pairs,
                                               std::uint64_t random_seed);

// True when the selection visits every pair: maximum_pairs is 0 or not below P.
inline bool selects_all_pairs(std::uint64_t number_of_spheres, std::uint64_t maximum_pairs) {
    return maximum_pairs == 0 || maximum_pairs >= number_of_pairs(number_of_spheres);
}

// Calls visit(i, j) for every pair when maximum_pairs is 0 or not below P,
// otherwise for a uniform sample of maximum_pairs pairs; both in increasing
// linear index. The uncapped pass allocates nothing. Both check for an
// interrupt every few thousand pairs; an interrupt leaves by exception.
template <typename Visit>
void visit_unordered_pairs(std::uint64_t number_of_spheres, std::uint64_t maximum_pairs, std::uint64_t random_seed,
                           Visit&& visit) {
    if (number_of_spheres < 2) {
        return;
    }
    InterruptPoller poller;
    if (selects_all_pairs(number_of_spheres, maximum_pairs)) {
        for (std::uint64_t i = 0; i + 1 < number_of_spheres; ++i) {
            for (std::uint64_t j = i + 1; j < number_of_spheres; ++j) {
                poller.tick();
                visit(i, j);
            }
        }
        return;
    }
    // The sample is sorted, so each index is decoded by stepping on from the
    // previous one's row (row i holds N - 1 - i pairs) instead of bisecting.
    std::uint64_t i = 0;
    std::uint64_t row_first = 0;
    std::uint64_t next_row_first = number_of_spheres - 1;
    for (const std::uint64_t k : sample_pair_indices(number_of_pairs(number_of_spheres), maximum_pairs, random_seed)) {
        poller.tick();
        while (k >= next_row_first) {
            ++i;
            row_first = next_row_first;
            next_row_first += number_of_spheres - 1 - i;
        }
        visit(i, k - row_first + i + 1);
    }
}
