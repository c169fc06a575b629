#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "geometry/mc_domain.hpp"
#include "geometry/vector3d.hpp"

// Integer coordinates of one grid cell.
struct CellIndex {
    std::int64_t ix;
    std::int64_t iy;
    std::int64_t iz;
};

struct CellIndexHasher {
    std::size_t operator()(const CellIndex& key) const noexcept {
        constexpr std::uint64_t golden = 0x9e3779b97f4a7c15ULL;
        std::uint64_t h = static_cast<std::uint64_t>(key.ix);
        h ^= static_cast<std::uint64_t>(key.iy) + golden + (h << 6) + (h >> 2);
        h ^= static_cast<std::uint64_t>(key.iz) + golden + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};

struct CellIndexEqual {
    bool operator()(const CellIndex& a, const CellIndex& b) const noexcept {
        return a.ix == b.ix && a.iy == b.iy && a.iz == b.iz;
    }
};

// The layout of a grid without its cells: cell size, box and cell counts. It
// finds the cell of a position and how many cells a window must reach; the
// overlap test keeps a copy beside its own table of the occupied cells.
struct GridShape {
    double cell_size;
    double box_lengths[3];
    std::int64_t cell_counts[3];
    bool periodic;

    CellIndex cell_of(const Vector3d& position) const;
    // The smallest range (at least 1) whose window holds every stored centre closer
    // than `distance` to a position along each axis, capped where the window
    // already spans the whole grid.
    long range_covering_distance(double distance) const;
};

// Uniform grid of cubic cells over the box; only occupied cells are stored, each
// with the indices of the spheres whose stored centres lie in it.
class SpatialGridIndex {
public:
    double cell_size;
    double box_length_x;
    double box_length_y;
    double box_length_z;
    bool periodic;
    std::int64_t cell_count_x = 1;
    std::int64_t cell_count_y = 1;
    std::int64_t cell_count_z = 1;
    std::unordered_map<CellIndex, std::vector<std::size_t>, CellIndexHasher, CellIndexEqual> cells;

    SpatialGridIndex(const MCDomain& domain, double cell_size);

    CellIndex cell_index_of(const Vector3d& position) const;
    void insert(std::size_t sphere_index, const Vector3d& position);
    // Appends (never clears) the indices stored in the cells within `range` cells
    // of the position's cell on every axis; a periodic window that is wider than
    // the grid visits some cells more than once and appends their indices again.
    // Part of the native interface; no product path calls it (the overlap test walks its own window).
    void append_neighbor_sphere_indices(const Vector3d& position, long range, std::vector<std::size_t>& out) const;
    // As GridShape::range_covering_distance.
    long range_covering_distance(double distance) const { return shape().range_covering_distance(distance); }

    GridShape shape() const {
        return GridShape{cell_size, {box_length_x, box_length_y, box_length_z},
                         {cell_count_x, cell_count_y, cell_count_z}, periodic};
    }
};
