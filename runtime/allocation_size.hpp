#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

// Sizes of allocations that a caller's counts decide, checked before anything is
// allocated: a request larger than the machine's physical memory would otherwise
// grow until the system kills the process (pages are committed lazily). A vector
// longer than its max_size() is different: the vector refuses it at once with a
// std::length_error (ValueError) and allocates nothing, so that refusal is kept,
// and the length check comes before the memory check. Byte counts saturate: once
// a product or a sum no longer fits 64 bits it stays at the largest value, which
// no memory holds.
inline constexpr std::uint64_t unbounded_bytes = std::numeric_limits<std::uint64_t>::max();

inline std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? unbounded_bytes : product;
}

inline std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? unbounded_bytes : sum;
}

// Bytes of a vector of `rows` vectors of `columns` vectors of `length` elements each.
inline std::uint64_t nested_table_bytes(std::uint64_t rows, std::uint64_t columns, std::uint64_t length,
                                        std::uint64_t element_bytes) {
    constexpr std::uint64_t header = sizeof(std::vector<char>);
    const std::uint64_t cells = saturating_product(rows, columns);
    return saturating_sum(saturating_product(rows, header),
                          saturating_product(cells, saturating_sum(header, saturating_product(length, element_bytes))));
}

// What libstdc++'s std::vector throws, by operation, for a length beyond max_size().
// Construction and assign(n, value) of a longer vector share the first text.
inline constexpr const char* vector_construction_length_error = "cannot create std::vector larger than max_size()";
inline constexpr const char* vector_reserve_length_error = "vector::reserve";
inline constexpr const char* vector_resize_length_error = "vector::_M_default_append";

// Throws the length error that the vector operation behind `length_error` would
// throw for `count` elements of T, before anything is allocated.
template <typename T>
void require_vector_length(std::uint64_t count, const char* length_error) {
    if (count > std::vector<T>().max_size()) {
        throw std::length_error(length_error);
    }
}

// The machine's physical memory; unbounded when the system does not say.
inline std::uint64_t physical_memory_bytes() {
    static const std::uint64_t bytes = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long page_size = sysconf(_SC_PAGE_SIZE);
        if (pages <= 0 || page_size <= 0) {
            return unbounded_bytes;
        }
        return saturating_product(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page_size));
    }();
    return bytes;
}

// A refused request. Derived from std::bad_alloc so that the exception translation
// of every module raises MemoryError, which carries what().
class AllocationTooLarge : public std::bad_alloc {
public:
    explicit AllocationTooLarge(std::string message)
        : message_(std::make_shared<const std::string>(std::move(message))) {}

    // Shared, so that copying the exception cannot throw.
    const char* what() const noexcept override { return message_->c_str(); }

private:
    std::shared_ptr<const std::string> message_;
};

// "1 class", "5 classes": the counts of a refusal message.
inline std::string count_of(std::uint64_t count, const char* singular, const char* plural) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

// Throws AllocationTooLarge, before anything is allocated, when `bytes` cannot fit
// this machine. `describe` names the quantity and its counts ("bin edges for 5
// bins") and is called only for the message.
template <typename Describe>
void require_memory(std::uint64_t bytes, Describe&& describe) {
    const std::uint64_t available = physical_memory_bytes();
    if (bytes <= available && bytes != unbounded_bytes) {
        return;
    }
    std::string message = std::forward<Describe>(describe)();
    if (bytes == unbounded_bytes) {
        message += " need more than " + std::to_string(unbounded_bytes) + " bytes";
    } else {
        message += " need " + std::to_string(bytes) + " bytes, more than the " + std::to_string(available) +
                   " bytes of this machine's memory";
    }
    throw AllocationTooLarge(std::move(message));
}
