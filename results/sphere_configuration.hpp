#pragma once

#include <vector>

#include "geometry/vector3d.hpp"

// The spheres of one packing as three parallel sequences. The layout is shared
// across modules. class_index_values is either empty or one label per sphere.
struct SphereConfiguration {
    std::vector<Vector3d> center_positions;
    std::vector<double> radii_values;
    std::vector<int> class_index_values;
};
