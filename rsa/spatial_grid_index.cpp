#include "rsa/spatial_grid_index.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

std::int64_t wrap_cell(std::int64_t c, std::int64_t count) {
    // Cells of positions inside the box are already in range: no division.
    if (c >= 0 && c < count) {
        return c;
    }
    std::int64_t r = c % count;
    if (r < 0) {
        r += count;
    }
    return r;
}

// Wraps a window coordinate, which lies within one grid length of [0, count)
// whenever the window is no wider than the grid; the division is the rare case.
std::int64_t wrap_window_cell(std::int64_t c, std::int64_t count) {
    if (c < 0) {
        c += count;
    } else if (c >= count) {
        c -= count;
    }
    return wrap_cell(c, count);
}

// A floored quotient as int64. Beyond the range the type holds, the conversion
// would be undefined: values above it take the largest double below 2^63, and
// values below it and NaN take -2^63, which is what the hardware gives.
std::int64_t to_int64(double floored) {
    constexpr double below_two_to_63 = 0x1.fffffffffffffp+62;
    if (!(floored >= -0x1p63)) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(floored <= below_two_to_63 ? floored : below_two_to_63);
}

std::int64_t axis_cell(double coordinate, double cell_size, std::int64_t count, bool periodic) {
    const std::int64_t c = to_int64(std::floor(coordinate / cell_size));
    if (periodic) {
        // The strip between count * cell_size and the box edge wraps onto cell 0.
        return wrap_cell(c, count);
    }
    return std::clamp<std::int64_t>(c, 0, count - 1);
}

std::int64_t axis_count(double length, double cell_size) {
    const std::int64_t count = to_int64(std::floor(length / cell_size));
    return count <= 0 ? 1 : count;
}

}  // namespace

SpatialGridIndex::SpatialGridIndex(const MCDomain& domain, double cell_size_)
    : cell_size(cell_size_),
      box_length_x(domain.box_length_x),
      box_length_y(domain.box_length_y),
      box_length_z(domain.box_length_z),
      periodic(domain.periodic) {
    if (cell_size <= 0) {
        throw std::invalid_argument("cell_size must be positive.");
    }
    if (box_length_x <= 0 || box_length_y <= 0 || box_length_z <= 0) {
        throw std::invalid_argument("Box lengths must be positive.");
    }
    cell_count_x = axis_count(box_length_x, cell_size);
    cell_count_y = axis_count(box_length_y, cell_size);
    cell_count_z = axis_count(box_length_z, cell_size);
}

CellIndex GridShape::cell_of(const Vector3d& position) const {
    return CellIndex{axis_cell(position.x, cell_size, cell_counts[0], periodic),
                     axis_cell(position.y, cell_size, cell_counts[1], periodic),
                     axis_cell(position.z, cell_size, cell_counts[2], periodic)};
}

CellIndex SpatialGridIndex::cell_index_of(const Vector3d& position) const { return shape().cell_of(position); }

void SpatialGridIndex::insert(std::size_t sphere_index, const Vector3d& position) {
    cells[cell_index_of(position)].push_back(sphere_index);
}

void SpatialGridIndex::append_neighbor_sphere_indices(const Vector3d& position, long range,
                                                      std::vector<std::size_t>& out) const {
    if (range < 0) {
        return;
    }
    const CellIndex centre = cell_index_of(position);
    const std::int64_t reach = range;
    // Cells outside a walled grid hold nothing, so the loops start and stop at its faces.
    const std::int64_t x_first = periodic ? centre.ix - reach : std::max<std::int64_t>(centre.ix - reach, 0);
    const std::int64_t x_last = periodic ? centre.ix + reach : std::min(centre.ix + reach, cell_count_x - 1);
    const std::int64_t y_first = periodic ? centre.iy - reach : std::max<std::int64_t>(centre.iy - reach, 0);
    const std::int64_t y_last = periodic ? centre.iy + reach : std::min(centre.iy + reach, cell_count_y - 1);
    const std::int64_t z_first = periodic ? centre.iz - reach : std::max<std::int64_t>(centre.iz - reach, 0);
    const std::int64_t z_last = periodic ? centre.iz + reach : std::min(centre.iz + reach, cell_count_z - 1);
    CellIndex key{};
    for (std::int64_t x = x_first; x <= x_last; ++x) {
        key.ix = periodic ? wrap_window_cell(x, cell_count_x) : x;
        for (std::int64_t y = y_first; y <= y_last; ++y) {
            key.iy = periodic ? wrap_window_cell(y, cell_count_y) : y;
            for (std::int64_t z = z_first; z <= z_last; ++z) {
                key.iz = periodic ? wrap_window_cell(z, cell_count_z) : z;
                const auto found = cells.find(key);
                if (found != cells.end()) {
                    out.insert(out.end(), found->second.begin(), found->second.end());
                }
            }
        }
    }
}

long GridShape::range_covering_distance(double distance) const {
    // Every cell is at least cell_size wide (the last one of an axis takes the
    // remainder), so a centre closer than k cell sizes lies at most k cells away.
    const std::int64_t widest = std::max({cell_counts[0], cell_counts[1], cell_counts[2]});
    const std::int64_t whole_grid = periodic ? widest / 2 : widest - 1;
    const double cells_needed = std::ceil(distance / cell_size);
    std::int64_t range = 1;
    if (cells_needed > 1.0) {
        // Also catches an infinite distance, which no integer conversion could hold.
        range = cells_needed < static_cast<double>(whole_grid) ? static_cast<std::int64_t>(cells_needed) : whole_grid;
    }
    return static_cast<long>(std::max<std::int64_t>(range, 1));
}
