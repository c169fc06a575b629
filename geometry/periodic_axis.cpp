#include "geometry/periodic_axis.hpp"

#include <bit>
#include <cstdint>

namespace {

double next_up(double x) { return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) + 1); }
double next_down(double x) { return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) - 1); }

// The smallest positive double x with x / length >= quotient, as rounded; 0 if
// the search does not settle. Starts at the product, which lies within an ulp
// or two, and checks each step with the division that the image stands for.
double smallest_reaching(double quotient, double length) {
    double x = length * quotient;
    for (int step = 0; step < 64; ++step) {
        if (!(x / length >= quotient)) {
            x = next_up(x);
        } else if (next_down(x) / length >= quotient) {
            x = next_down(x);
        } else {
            return x;
        }
    }
    return 0.0;
}

}  // namespace

PeriodicAxis::PeriodicAxis(double length) : length_(length), one_length_from_(0.0), near_limit_(0.0) {
    // Lengths far from 1 in magnitude (and zero, negative, NaN or infinite ones)
    // keep the plain formula: the limits would over- or underflow.
    if (!(length >= 0x1p-900 && length <= 0x1p900)) {
        return;
    }
    one_length_from_ = smallest_reaching(0.5, length);
    near_limit_ = one_length_from_ == 0.0 ? 0.0 : smallest_reaching(1.5, length);
}
