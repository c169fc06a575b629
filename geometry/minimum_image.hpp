#pragma once

#include <bit>
#include <cstdint>

#include "geometry/mc_domain.hpp"
#include "geometry/periodic_axis.hpp"
#include "geometry/vector3d.hpp"

// Every centre distance of the system is summed in this order.
inline double squared_length(double dx, double dy, double dz) { return (dx * dx + dy * dy) + dz * dz; }

// The box's own minimum image of a displacement, with its division per axis:
// the definition that MinimumImage reproduces.
inline Vector3d box_minimum_image(const MCDomain& box, const Vector3d& d) {
    return Vector3d{box.minimum_image_displacement(d.x, box.box_length_x),
                    box.minimum_image_displacement(d.y, box.box_length_y),
                    box.minimum_image_displacement(d.z, box.box_length_z)};
}

// Squared centre distance of a and b by the box's own minimum image of a - b.
inline double box_distance_squared(const MCDomain& box, const Vector3d& a, const Vector3d& b) {
    const Vector3d d = box_minimum_image(box, Vector3d{a.x - b.x, a.y - b.y, a.z - b.z});
    return squared_length(d.x, d.y, d.z);
}

// The minimum image of one box, kept by the loops that measure many distances in
// it: the same bits as the box's own formula, mostly without its division. It
// copies the box, so a loop asks matches() to see whether the box has changed.
class MinimumImage {
public:
    // A walled box with no extent; matches no real box.
    MinimumImage() : MinimumImage(MCDomain{0.0, 0.0, 0.0, 0.0, false}) {}
    explicit MinimumImage(const MCDomain& box);

    // The same edge lengths, to the bit (a NaN length matches itself, -0.0 does
    // not match 0.0), and the same boundary rule.
    bool matches(const MCDomain& box) const {
        return periodic_ == box.periodic && same_bits(x_.length(), box.box_length_x) &&
               same_bits(y_.length(), box.box_length_y) && same_bits(z_.length(), box.box_length_z);
    }

    bool periodic() const { return periodic_; }
    const PeriodicAxis& axis_x() const { return x_; }
    const PeriodicAxis& axis_y() const { return y_; }
    const PeriodicAxis& axis_z() const { return z_; }

    // Equal to box_distance_squared(box, a, b) to the bit.
    double distance_squared(const Vector3d& a, const Vector3d& b) const {
        double dx = a.x - b.x;
        double dy = a.y - b.y;
        double dz = a.z - b.z;
        if (periodic_) {
            dx = x_.image(dx);
            dy = y_.image(dy);
            dz = z_.image(dz);
        }
        return squared_length(dx, dy, dz);
    }

private:
    static bool same_bits(double a, double b) {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    }

    bool periodic_;
    PeriodicAxis x_;
    PeriodicAxis y_;
    PeriodicAxis z_;
};
