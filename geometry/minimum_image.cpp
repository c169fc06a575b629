/*
 * Copies a box's boundary rule and edge lengths, one axis each.
 */
#include "geometry/minimum_image.hpp"

MinimumImage::MinimumImage(const MCDomain& box)
    : periodic_(box.periodic), x_(box.box_length_x), y_(box.box_length_y), z_(box.box_length_z) {}
