#include "results/pair_selection.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <random>
#include <stdexcept>

#include "runtime/allocation_size.hpp"
#include "runtime/interrupt_check.hpp"

namespace {

// A sample of a few hundred million pairs spends tens of seconds in the loops
// below, and touching gigabytes of fresh pages alone takes seconds; each loop
// checks for an interrupt every this many values (well under a millisecond).
constexpr std::uint32_t values_between_polls = 65536;

// `count` copies of `value`, written slice by slice with a check between slices.
void fill_polled(std::vector<std::uint64_t>& values, std::size_t count, std::uint64_t value) {
    values.clear();
    values.reserve(count);
    while (values.size() < count) {
        values.insert(values.end(), std::min<std::size_t>(count - values.size(), values_between_polls), value);
        poll_interrupt();
    }
}

// A set of pair indices in one flat table (open addressing, linear probing), so
// that inserting allocates nothing. Pair indices are below P <= 2^64 - 1, so the
// largest value never occurs and marks an empty slot.
class PairIndexSet {
public:
    explicit PairIndexSet(std::uint64_t capacity) {
        // At most half full, which keeps probe runs short.
        if (capacity > slots_.max_size() / 2) {
            throw std::length_error("vector::reserve");
        }
        const std::uint64_t size = std::bit_ceil(std::max<std::uint64_t>(capacity, 1)) * 2;
        fill_polled(slots_, size, empty);
        mask_ = size - 1;
        shift_ = static_cast<unsigned>(std::countl_zero(mask_));
    }

    // Inserts value; false if it was already present.
    bool insert(std::uint64_t value) {
        // Fibonacci hashing: the top bits of the product spread consecutive indices.
        std::uint64_t slot = (value * 0x9E3779B97F4A7C15ull) >> shift_;
        while (slots_[slot] != empty) {
            if (slots_[slot] == value) {
                return false;
            }
            slot = (slot + 1) & mask_;
        }
        slots_[slot] = value;
        return true;
    }

    std::vector<std::uint64_t> values(std::uint64_t count) const {
        std::vector<std::uint64_t> out;
        out.reserve(count);
        InterruptPoller poller(values_between_polls);
        for (const std::uint64_t value : slots_) {
            poller.tick();
            if (value != empty) {
                out.push_back(value);
            }
        }
        return out;
    }

private:
    static constexpr std::uint64_t empty = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint64_t> slots_;
    std::uint64_t mask_ = 0;
    unsigned shift_ = 0;
};

// The table of a sample of `maximum_pairs` pairs, the sorted copy of its indices
// and the radix sort's scratch copy.
std::uint64_t pair_sample_bytes(std::uint64_t maximum_pairs) {
    if (maximum_pairs > (std::uint64_t{1} << 62)) {
        return unbounded_bytes;
    }
    const std::uint64_t slots = std::bit_ceil(std::max<std::uint64_t>(maximum_pairs, 1)) * 2;
    return saturating_product(saturating_sum(slots, saturating_product(maximum_pairs, 2)), sizeof(std::uint64_t));
}

// Sorts ascending with a least-significant-digit radix sort: the values are
// distinct integers, so any correct sort gives the same sequence, and this one
// takes a few linear passes where a comparison sort takes log M of them. Digits
// of 11 bits keep each pass's counts in the first-level cache; a digit that is
// the same in every value is skipped.
void radix_sort(std::vector<std::uint64_t>& values) {
    constexpr unsigned digit_bits = 11;
    constexpr std::size_t digits = std::size_t{1} << digit_bits;
    constexpr unsigned passes = (64 + digit_bits - 1) / digit_bits;
    std::vector<std::array<std::size_t, digits>> counts(passes);
    for (auto& pass_counts : counts) {
        pass_counts.fill(0);
    }
    InterruptPoller poller(values_between_polls);
    for (const std::uint64_t value : values) {
        poller.tick();
        for (unsigned pass = 0; pass < passes; ++pass) {
            ++counts[pass][(value >> (pass * digit_bits)) & (digits - 1)];
        }
    }
    std::vector<std::uint64_t> scratch;
    fill_polled(scratch, values.size(), 0);
    for (unsigned pass = 0; pass < passes; ++pass) {
        std::array<std::size_t, digits>& starts = counts[pass];
        if (std::find(starts.begin(), starts.end(), values.size()) != starts.end()) {
            continue;
        }
        std::size_t start = 0;
        for (std::size_t& count : starts) {
            const std::size_t next = start + count;
            count = start;
            start = next;
        }
        const unsigned shift = pass * digit_bits;
        for (const std::uint64_t value : values) {
            poller.tick();
            scratch[starts[(value >> shift) & (digits - 1)]++] = value;
        }
        values.swap(scratch);
    }
}

// Floyd's sampling of maximum_pairs distinct indices from [0, pairs), in the
// table's order.
std::vector<std::uint64_t> floyd_sample(std::uint64_t pairs, std::uint64_t maximum_pairs, std::uint64_t random_seed) {
    std::mt19937_64 engine(random_seed);
    PairIndexSet chosen(maximum_pairs);
    InterruptPoller poller(values_between_polls);
    for (std::uint64_t j = pairs - maximum_pairs; j < pairs; ++j) {
        poller.tick();
        // libstdc++'s draw from [0, j] is part of the seeded result; keep this distribution.
        const std::uint64_t t = std::uniform_int_distribution<std::uint64_t>(0, j)(engine);
        if (!chosen.insert(t)) {
            chosen.insert(j);
        }
    }
    return chosen.values(maximum_pairs);
}

}  // namespace

std::vector<std::uint64_t> sample_pair_indices(std::uint64_t pairs, std::uint64_t maximum_pairs,
                                               std::uint64_t random_seed) {
    require_memory(pair_sample_bytes(maximum_pairs),
                   [&] { return "pair-sample tables for " + count_of(maximum_pairs, "pair", "pairs"); });
    // The table is gone before the sort's scratch copy exists: a lower peak, and
    // less memory to give back when an interrupt ends the sort or the visits.
    std::vector<std::uint64_t> indices = floyd_sample(pairs, maximum_pairs, random_seed);
    radix_sort(indices);
    return indices;
}
