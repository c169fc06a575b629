#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/interrupt_check.hpp"

// Unordered pairs (i, j), 0 <= i < j < N, have the linear index
// k = i(2N-1-i)/2 + (j - i - 1): (0,1), (0,2), .., (0,N-1), (1,2), .., (N-2,N-1).
// All pair arithmetic is unsigned 64-bit.

inline std::uint64_t number_of_pairs(std::uint64_t number_of_spheres) {
    return ((number_of_spheres - 1) * number_of_spheres) / 2;
}

// M distinct linear indices drawn uniformly from [0, P) by Floyd's sampling
// from a fresh engine seeded with random_seed, in increasing order. Requires M <= P.
std::vector<std::uint64_t> sample_pair_indices(std::uint64_t pairs, std::uint64_t maximum_pairs,
                                               std::uint64_t random_seed);

// True when the selection visits every pair: maximum_pairs is 0 or not below P.
inline bool selects_all_pairs(std::uint64_t number_of_spheres, std::uint64_t maximum_pairs) {
    return maximum_pairs == 0 || maximum_pairs >= number_of_pairs(number_of_spheres);
}

// Calls visit(i, j) for each linear index of `indices`, which must increase and
// be below P. Each pair is found by stepping on from the previous one's row (row
// i holds N - 1 - i pairs) instead of bisecting. Checks for an interrupt every
// few thousand pairs; an interrupt leaves by exception.
template <typename Visit>
void visit_sorted_pair_indices(const std::vector<std::uint64_t>& indices, std::uint64_t number_of_spheres,
                               Visit&& visit) {
    InterruptPoller poller;
    std::uint64_t i = 0;
    std::uint64_t row_first = 0;
    std::uint64_t next_row_first = number_of_spheres - 1;
    for (const std::uint64_t k : indices) {
        poller.tick();
        while (k >= next_row_first) {
            ++i;
            row_first = next_row_first;
            next_row_first += number_of_spheres - 1 - i;
        }
        visit(i, k - row_first + i + 1);
    }
}

// The selected pairs, in increasing linear index. When every pair is selected
// (selects_all_pairs), visit_run(i, first, count) gets them as runs of one row,
// the pairs (i, first) .. (i, first + count - 1) with 0 < count <= run_length
// (which must be positive), so that a caller can work through a run in one
// vectorised loop; otherwise visit(i, j) gets each pair of a uniform sample of
// maximum_pairs pairs. Both check for an interrupt every few thousand pairs; an
// interrupt leaves by exception, so callers keep their partial counts local.
// The uncapped pass allocates nothing.
template <typename VisitRun, typename Visit>
void visit_unordered_pairs(std::uint64_t number_of_spheres, std::uint64_t maximum_pairs, std::uint64_t random_seed,
                           std::size_t run_length, VisitRun&& visit_run, Visit&& visit) {
    if (number_of_spheres < 2) {
        return;
    }
    if (!selects_all_pairs(number_of_spheres, maximum_pairs)) {
        visit_sorted_pair_indices(
            sample_pair_indices(number_of_pairs(number_of_spheres), maximum_pairs, random_seed), number_of_spheres,
            visit);
        return;
    }
    // About every few tens of microseconds, between runs.
    constexpr std::uint64_t pairs_between_polls = 4096;
    std::uint64_t since_poll = 0;
    for (std::uint64_t i = 0; i + 1 < number_of_spheres; ++i) {
        for (std::uint64_t first = i + 1; first < number_of_spheres;) {
            const std::uint64_t count = std::min<std::uint64_t>(run_length, number_of_spheres - first);
            visit_run(i, first, count);
            first += count;
            since_poll += count;
            if (since_poll >= pairs_between_polls) {
                since_poll = 0;
                poll_interrupt();
            }
        }
    }
}
