#include "results/pair_selection.hpp"

#include <algorithm>
#include <random>
#include <unordered_set>

namespace {

// Linear index of the pair (i, i + 1), the first pair whose lower index is i.
std::uint64_t first_pair_of(std::uint64_t i, std::uint64_t number_of_spheres) {
    return i * (2 * number_of_spheres - 1 - i) / 2;
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> decode_pair_index(std::uint64_t k, std::uint64_t number_of_spheres) {
    std::uint64_t lo = 0;
    std::uint64_t hi = number_of_spheres - 1;
    while (lo + 1 < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (k < first_pair_of(mid, number_of_spheres)) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    const std::uint64_t i = lo;
    return {i, k - first_pair_of(i, number_of_spheres) + i + 1};
}

std::vector<std::uint64_t> sample_pair_indices(std::uint64_t pairs, std::uint64_t maximum_pairs,
                                               std::uint64_t random_seed) {
    std::mt19937_64 engine(random_seed);
    std::unordered_set<std::uint64_t> chosen;
    chosen.reserve(maximum_pairs);
    for (std::uint64_t j = pairs - maximum_pairs; j < pairs; ++j) {
        // libstdc++'s draw from [0, j] is part of the seeded result; keep this distribution.
        const std::uint64_t t = std::uniform_int_distribution<std::uint64_t>(0, j)(engine);
        if (!chosen.insert(t).second) {
            chosen.insert(j);
        }
    }
    std::vector<std::uint64_t> indices(chosen.begin(), chosen.end());
    std::sort(indices.begin(), indices.end());
    return indices;
}
