#pragma once

#include <cmath>
#include <random>

#include "geometry/vector3d.hpp"

// The rectangular simulation box. Its layout is shared with every module that
// exchanges boxes, so fields stay in this order and nothing virtual is added.
class MCDomain {
public:
    double box_length_x;
    double box_length_y;
    double box_length_z;
    double volume;  // as set by the creator; never recomputed here
    bool periodic;

    Vector3d wrap_position_if_periodic(const Vector3d& position) const;
    // Inline: the pair and overlap loops call it per axis of every distance.
    double minimum_image_displacement(double displacement, double length) const {
        if (!periodic) {
            return displacement;
        }
        return displacement - length * std::round(displacement / length);
    }
    Vector3d sample_uniform_position(std::mt19937_64& engine, double margin) const;
};
