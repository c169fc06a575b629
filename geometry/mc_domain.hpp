#pragma once

#include <algorithm>
#include <random>

#include "geometry/round_half_away.hpp"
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
    // Inline: reference distances call it per axis. Loops over one box use
    // MinimumImage, which gives the same bits mostly without dividing.
    double minimum_image_displacement(double displacement, double length) const {
        if (!periodic) {
            return displacement;
        }
        return displacement - length * round_half_away_from_zero(displacement / length);
    }
    Vector3d sample_uniform_position(std::mt19937_64& engine, double margin) const;
    // The reach of one periodic image: the range of g(r), and the widest sphere
    // that does not meet its own image.
    double half_shortest_edge() const { return std::min(box_length_z, std::min(box_length_y, box_length_x)) * 0.5; }
};
