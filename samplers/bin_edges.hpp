#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "runtime/allocation_size.hpp"
#include "runtime/interrupt_check.hpp"

// Equal-width edges from lo towards hi; each edge is i * step + lo, so the last
// one may differ from hi by rounding. No edges for zero bins.
inline void fill_linear_bin_edges(std::vector<double>& edges, std::size_t bins, double lo, double hi) {
    if (bins == 0) {
        return;
    }
    require_memory(saturating_product(saturating_sum(bins, 1), sizeof(double)),
                   [&] { return "bin edges for " + count_of(bins, "bin", "bins"); });
    const double step = (hi - lo) / static_cast<double>(bins);
    edges = polled_generate(bins + 1, [&](std::size_t i) { return static_cast<double>(i) * step + lo; });
}

// Radius class by upper-bound search: the bin whose lower edge is the last one
// at or below the radius, clamped to 0 .. bins - 1 (a NaN lands in the last bin,
// empty edges give class 0).
inline int edge_search_class(const std::vector<double>& edges, std::size_t bins, double radius) {
    const auto above = std::upper_bound(edges.begin(), edges.end(), radius) - edges.begin();
    if (above <= 1) {
        return 0;
    }
    const auto last = static_cast<std::ptrdiff_t>(bins) - 1;
    return static_cast<int>(std::min<std::ptrdiff_t>(above - 1, last));
}

// The smaller of a draw and the clip; a NaN draw stays NaN.
inline double clip_radius(double radius, double clip) { return clip < radius ? clip : radius; }
