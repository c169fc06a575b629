#pragma once

#include <cmath>

#include "geometry/round_half_away.hpp"

// The minimum image along one periodic axis, equal bit for bit to
// d - L * round(d / L) but without the division where that is provably the
// same: the quotient's rounding is monotone in d, so for the smallest |d|
// whose rounded quotient reaches 0.5 (and 1.5) a comparison decides round(d / L)
// exactly. Both limits are found once, with the division itself.
class PeriodicAxis {
public:
    explicit PeriodicAxis(double length);

    double length() const { return length_; }

    // True when d lies where near_image is exact (false for NaN).
    bool near(double d) const { return std::fabs(d) < near_limit_; }

    // d - L * round(d / L) for |d| below the near limit: one length or none
    // towards zero, keeping the sign of a zero quotient as round does.
    double near_image(double d) const {
        const double shift = std::fabs(d) >= one_length_from_ ? 1.0 : 0.0;
        return d - length_ * std::copysign(shift, d);
    }

    // d - L * round(d / L) for every d.
    double image(double d) const {
        return near(d) ? near_image(d) : d - length_ * round_half_away_from_zero(d / length_);
    }

private:
    double length_;
    double one_length_from_;  // smallest |d| with round(|d| / L) >= 1
    double near_limit_;       // smallest |d| with round(|d| / L) >= 2; 0 when no limit was found
};
