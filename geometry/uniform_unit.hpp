#pragma once

#include <cstdint>
#include <random>

// One 64-bit engine output times 2^-64. Rounding the output to double can reach
// 2^64, so a product of 1.0 is replaced by the largest double below 1; this is
// what libstdc++'s generate_canonical<double, 53> gives on a 64-bit engine.
inline double uniform_unit_from_output(std::uint64_t output) {
    const double u = static_cast<double>(output) * 0x1p-64;
    return u >= 1.0 ? 0x1.fffffffffffffp-1 : u;
}

inline double draw_uniform_unit(std::mt19937_64& engine) {
    return uniform_unit_from_output(engine());
}
