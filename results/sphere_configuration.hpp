#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "geometry/vector3d.hpp"

// The spheres of one packing as three parallel sequences. The layout is shared
// across modules. class_index_values is either empty or one label per sphere.
struct SphereConfiguration {
    std::vector<Vector3d> center_positions;
    std::vector<double> radii_values;
    std::vector<int> class_index_values;
};

// The number of classes that the labels name: one more than the largest label,
// and at least `at_least`. A negative label throws std::runtime_error with
// `negative_label_message`.
inline std::size_t class_count(const std::vector<int>& labels, std::size_t at_least,
                               const char* negative_label_message) {
    std::size_t count = at_least;
    for (const int label : labels) {
        if (label < 0) {
            throw std::runtime_error(negative_label_message);
        }
        count = std::max(count, static_cast<std::size_t>(label) + 1);
    }
    return count;
}
