#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/vector3d.hpp"
#include "rsa/spatial_grid_index.hpp"

// One slab of the window along an axis: the cells with this coordinate, and a
// lower bound of the squared distance from the candidate to any centre stored
// in them along that axis (0 where none is known).
struct WindowSlab {
    std::int64_t cell;
    double bound_squared;
    bool usable;
    bool outer;  // more than one cell from the candidate's
};

// The cells around a candidate that may hold a centre within reach: per axis
// the slabs of offsets -range .. range, each cell the crossing of three slabs.
// Skipping a cell is safe because the three slab bounds are bounds of the
// squared coordinate differences, so their sum bounds the squared distance of
// every centre in the cell from below, and a cell whose sum exceeds the
// squared reach holds no centre within it.
class CellWindow {
public:
    // Lays out the window of `range` around the candidate's cell; returns the
    // number of cells whose three slabs are usable.
    double lay_out(const GridShape& shape, const CellIndex& centre, const Vector3d& position, long range,
                   double slack, double reach_squared);

    // Calls look(x, y, z) for the cells within reach, the 3x3x3 nearest the
    // candidate first, until it returns true; true if it did.
    template <typename Look>
    bool any_cell(Look look);

private:
    bool within_reach(const WindowSlab& x, const WindowSlab& y, const WindowSlab& z) const {
        return x.usable && y.usable && z.usable &&
               !((x.bound_squared + y.bound_squared) + z.bound_squared > reach_squared_);
    }
    // The window's slabs beyond the 3x3x3, each axis nearest first.
    void list_outer_slabs();

    std::vector<WindowSlab> slabs_[3];
    std::vector<WindowSlab> ordered_[3];
    const WindowSlab* axes_[3] = {nullptr, nullptr, nullptr};  // slab of offset 0 of each axis
    long range_ = 1;
    double reach_squared_ = 0.0;
    bool within_one_ = true;  // no usable slab lies beyond the 3x3x3
};

namespace window_order {

// The 3x3x3 cells nearest first, with -1 the nearer and +1 the farther
// neighbour along each axis: own cell; near faces, edges, corner; far faces;
// then the cells that mix near and far sides, the far edges and the far corner.
inline constexpr signed char nearest_first[27][3] = {
    {0, 0, 0},    {-1, 0, 0},  {0, -1, 0},  {0, 0, -1}, {-1, -1, 0}, {-1, 0, -1}, {0, -1, -1},
    {-1, -1, -1}, {1, 0, 0},   {0, 1, 0},   {0, 0, 1},  {-1, 1, 0},  {1, -1, 0},  {-1, 0, 1},
    {1, 0, -1},   {0, -1, 1},  {0, 1, -1},  {-1, -1, 1}, {-1, 1, -1}, {1, -1, -1}, {1, 1, 0},
    {1, 0, 1},    {0, 1, 1},   {-1, 1, 1},  {1, -1, 1}, {1, 1, -1},  {1, 1, 1}};

}  // namespace window_order

template <typename Look>
bool CellWindow::any_cell(Look look) {
    // Offsets of the table count -1 as the nearer side of each axis.
    int towards[3];
    for (int axis = 0; axis < 3; ++axis) {
        towards[axis] = axes_[axis][1].bound_squared < axes_[axis][-1].bound_squared ? -1 : 1;
    }
    for (const auto& offset : window_order::nearest_first) {
        const WindowSlab& x = axes_[0][offset[0] * towards[0]];
        const WindowSlab& y = axes_[1][offset[1] * towards[1]];
        const WindowSlab& z = axes_[2][offset[2] * towards[2]];
        if (within_reach(x, y, z) && look(x.cell, y.cell, z.cell)) {
            return true;
        }
    }
    if (within_one_) {
        return false;
    }
    list_outer_slabs();
    for (const WindowSlab& x : ordered_[0]) {
        for (const WindowSlab& y : ordered_[1]) {
            for (const WindowSlab& z : ordered_[2]) {
                if ((x.outer || y.outer || z.outer) && within_reach(x, y, z) && look(x.cell, y.cell, z.cell)) {
                    return true;
                }
            }
        }
    }
    return false;
}
