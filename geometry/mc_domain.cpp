#include "geometry/mc_domain.hpp"

#include <cmath>
#include <stdexcept>

#include "geometry/uniform_unit.hpp"

namespace {

double wrap_coordinate(double coordinate, double length) {
    // fmod gives back a coordinate already in [0, length) unchanged (a zero keeps
    // its sign), and sampled positions nearly always are: the call is spared.
    if (coordinate >= 0 && coordinate < length) {
        return coordinate;
    }
    double r = std::fmod(coordinate, length);
    if (r < 0) {
        r = r + length;
    }
    return r;
}

}  // namespace

Vector3d MCDomain::wrap_position_if_periodic(const Vector3d& position) const {
    if (!periodic) {
        return position;
    }
    return Vector3d{wrap_coordinate(position.x, box_length_x), wrap_coordinate(position.y, box_length_y),
                    wrap_coordinate(position.z, box_length_z)};
}

Vector3d MCDomain::sample_uniform_position(std::mt19937_64& engine, double margin) const {
    double lower = 0.0;
    double upper_x = box_length_x;
    double upper_y = box_length_y;
    double upper_z = box_length_z;
    if (!periodic) {
        // A negative or NaN margin counts as none.
        const double m = margin > 0 ? margin : 0.0;
        lower = m;
        upper_x = box_length_x - m;
        upper_y = box_length_y - m;
        upper_z = box_length_z - m;
        // Checked before any draw, so a refused call leaves the engine untouched.
        if (m >= upper_x || m >= upper_y || m >= upper_z) {
            throw std::invalid_argument("Margin is too large for the domain size.");
        }
    }
    const double x = (upper_x - lower) * draw_uniform_unit(engine) + lower;
    const double y = (upper_y - lower) * draw_uniform_unit(engine) + lower;
    const double z = (upper_z - lower) * draw_uniform_unit(engine) + lower;
    return wrap_position_if_periodic(Vector3d{x, y, z});
}
