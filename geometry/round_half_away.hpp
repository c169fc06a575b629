#pragma once

#include <cmath>

// std::round without the library call: rounds halves away from zero and agrees
// with it bit for bit, signed zeros, infinities and NaN included. Plain double
// arithmetic in the default rounding mode, so it compiles to SSE2 and
// vectorises; none of the steps below is inexact.
inline double round_half_away_from_zero(double x) {
    constexpr double two_52 = 4503599627370496.0;  // from here on every double is an integer
    const double a = std::fabs(x);
    // Adding and removing 2^52 leaves a rounded to an integer, ties to even.
    double t = (a + two_52) - two_52;
    t = t > a ? t - 1.0 : t;          // now the integer part of a
    t = a - t >= 0.5 ? t + 1.0 : t;   // the fraction is exact; halves go up
    // Large values are integers already; x + 0.0 returns them, and infinities,
    // as they are and quiets a NaN as the library does.
    return a < two_52 ? std::copysign(t, x) : x + 0.0;
}
