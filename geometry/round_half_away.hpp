#pragma once

#include <cmath>

// std::round without the library call: rounds halves away from zero and agrees
// with it bit for bit, signed zeros, infinities and NaN included. Plain double
// arithmetic, so it compiles to SSE2 and vectorises.
//
// One step rounds, on purpose: below 2^52, a + 2^52 lies in [2^52, 2^53], where
// the doubles are exactly the integers, so the sum is a rounded to an integer,
// ties to even. Every later step is exact: it subtracts integers up to 2^53, or
// a and its integer part (within a factor of two of each other, or the part
// zero), or adds one to an integer below 2^52. That holds only with the build's
// floating-point settings: IEEE doubles (no x87 extended precision) in the
// default rounding mode, and no fast-math, which would fold (a + 2^52) - 2^52
// into a and x + 0.0 into x.
inline double round_half_away_from_zero(double x) {
    constexpr double two_52 = 4503599627370496.0;  // from here on every double is an integer
    const double a = std::fabs(x);
    double t = (a + two_52) - two_52;
    t = t > a ? t - 1.0 : t;          // now the integer part of a
    t = a - t >= 0.5 ? t + 1.0 : t;   // the fraction is exact; halves go up
    // Large values are integers already; x + 0.0 returns them, and infinities,
    // as they are and quiets a NaN as the library does.
    return a < two_52 ? std::copysign(t, x) : x + 0.0;
}
