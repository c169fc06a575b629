#include "geometry/minimum_image.hpp"

#include <bit>
#include <cstdint>

namespace {

// Bitwise, so that a NaN length matches itself and -0.0 does not match 0.0.
bool same_length(const PeriodicAxis& axis, double length) {
    return std::bit_cast<std::uint64_t>(axis.length()) == std::bit_cast<std::uint64_t>(length);
}

}  // namespace

MinimumImage::MinimumImage(const MCDomain& box)
    : periodic_(box.periodic), x_(box.box_length_x), y_(box.box_length_y), z_(box.box_length_z) {}

bool MinimumImage::matches(const MCDomain& box) const {
    return periodic_ == box.periodic && same_length(x_, box.box_length_x) && same_length(y_, box.box_length_y) &&
           same_length(z_, box.box_length_z);
}
