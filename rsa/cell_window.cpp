#include "rsa/cell_window.hpp"

#include <algorithm>

namespace {

// What one axis of a window is laid out from.
struct WindowAxisParameters {
    std::int64_t centre;   // the candidate's cell along the axis
    std::int64_t count;    // cells along the axis
    double coordinate;     // the candidate's coordinate
    double box_length;
    double cell_size;
    bool periodic;
    std::int64_t range;    // the slabs at offsets -range .. range
    double slack;          // room for rounding, taken off every bound
    double reach_squared;  // a slab bound beyond this leaves the slab unusable
};

// Order of an offset in 0, -1, +1, -2, +2, ...
std::int64_t alternating_rank(std::int64_t offset) { return offset <= 0 ? -2 * offset - (offset < 0) : 2 * offset; }

// centre + offset wrapped to [0, count), for |offset| < count and centre in [0, count), without overflow.
std::int64_t wrapped_cell(std::int64_t centre, std::int64_t offset, std::int64_t count) {
    if (offset > 0 && offset > count - 1 - centre) {
        return centre - (count - offset);
    }
    if (offset < 0 && -offset > centre) {
        return centre + (count + offset);
    }
    return centre + offset;
}

// Least distance along a periodic axis of the given length from x in [0, length)
// to [lower, upper), going either way round; 0 <= lower < upper <= length.
double periodic_interval_distance(double x, double lower, double upper, double length) {
    if (x < lower) {
        return std::min(lower - x, (x + length) - upper);
    }
    if (x >= upper) {
        return std::min(x - upper, (lower + length) - x);
    }
    return 0.0;
}

// Least periodic distance from x in [0, length) to the positions that fall into
// `cell`; cell 0 also takes the strip between the last full cell and the box edge.
double periodic_cell_distance(double x, std::int64_t cell, std::int64_t count, double cell_size, double length) {
    const double distance = periodic_interval_distance(x, static_cast<double>(cell) * cell_size,
                                                       static_cast<double>(cell + 1) * cell_size, length);
    const double strip = static_cast<double>(count) * cell_size;
    if (cell != 0 || !(strip < length)) {
        return distance;
    }
    return std::min(distance, periodic_interval_distance(x, strip, length, length));
}

WindowSlab slab(std::int64_t cell, double distance, double reach_squared) {
    const double bound_squared = distance > 0 ? distance * distance : 0.0;
    return WindowSlab{cell, bound_squared, bound_squared <= reach_squared, false};
}

// The window lies inside the grid: the slabs' distances follow from the cell bounds.
std::size_t lay_out_inside(const WindowAxisParameters& s, WindowSlab* slabs) {
    slabs[0] = WindowSlab{s.centre, 0.0, true, false};
    std::size_t usable = 1;
    for (std::int64_t offset = 1; offset <= s.range; ++offset) {
        const double below = (s.coordinate - static_cast<double>(s.centre - offset + 1) * s.cell_size) - s.slack;
        const double above = (static_cast<double>(s.centre + offset) * s.cell_size - s.coordinate) - s.slack;
        slabs[-offset] = slab(s.centre - offset, below, s.reach_squared);
        slabs[offset] = slab(s.centre + offset, above, s.reach_squared);
        usable += static_cast<std::size_t>(slabs[-offset].usable) + static_cast<std::size_t>(slabs[offset].usable);
    }
    return usable;
}

// A periodic window that wraps but meets every cell once: each slab's distance
// is taken the shorter way round the box.
std::size_t lay_out_wrapped(const WindowAxisParameters& s, WindowSlab* slabs) {
    std::size_t usable = 0;
    for (std::int64_t offset = -s.range; offset <= s.range; ++offset) {
        const std::int64_t cell = wrapped_cell(s.centre, offset, s.count);
        const double distance =
            offset == 0 ? 0.0
                        : periodic_cell_distance(s.coordinate, cell, s.count, s.cell_size, s.box_length) - s.slack;
        slabs[offset] = slab(cell, distance, s.reach_squared);
        usable += static_cast<std::size_t>(slabs[offset].usable);
    }
    return usable;
}

// A window cut by walls meets clamped cells, and a periodic one wider than the
// grid meets cells twice (each is kept once) or a candidate outside the box:
// no distance is known, every cell met counts.
std::size_t lay_out_unbounded(const WindowAxisParameters& s, WindowSlab* slabs) {
    std::size_t usable = 0;
    for (std::int64_t offset = -s.range; offset <= s.range; ++offset) {
        WindowSlab& slot = slabs[offset];
        slot.bound_squared = 0.0;
        slot.outer = false;
        if (s.periodic) {
            slot.usable = 2 * s.range + 1 <= s.count || alternating_rank(offset) < s.count;
            slot.cell = slot.usable ? wrapped_cell(s.centre, offset, s.count) : 0;
        } else {
            slot.usable = offset >= -s.centre && offset <= s.count - 1 - s.centre;
            slot.cell = s.centre + (slot.usable ? offset : 0);
        }
        usable += static_cast<std::size_t>(slot.usable);
    }
    return usable;
}

// Fills slabs[-range .. range] of one axis; returns how many are usable.
// Inlined into the window's layout, its one caller: three calls per trial.
[[gnu::always_inline]] inline std::size_t lay_out_axis(const WindowAxisParameters& axis, WindowSlab* slabs) {
    const bool candidate_in_box = axis.coordinate >= 0 && axis.coordinate < axis.box_length;
    if (axis.centre >= axis.range && axis.centre <= axis.count - 1 - axis.range &&
        (!axis.periodic || candidate_in_box)) {
        return lay_out_inside(axis, slabs);
    }
    if (axis.periodic && 2 * axis.range + 1 <= axis.count && candidate_in_box) {
        return lay_out_wrapped(axis, slabs);
    }
    return lay_out_unbounded(axis, slabs);
}

}  // namespace

double CellWindow::lay_out(const GridShape& shape, const CellIndex& centre, const Vector3d& position, long range,
                           double slack, double reach_squared) {
    const std::int64_t centres[3] = {centre.ix, centre.iy, centre.iz};
    const double coordinates[3] = {position.x, position.y, position.z};
    if (range != range_ || slabs_[0].empty()) {
        for (std::vector<WindowSlab>& slabs : slabs_) {
            slabs.resize(static_cast<std::size_t>(2 * range + 1));
        }
        range_ = range;
    }
    reach_squared_ = reach_squared;
    double usable_cells = 1.0;
    within_one_ = true;
    for (int axis = 0; axis < 3; ++axis) {
        WindowSlab* slabs = slabs_[axis].data() + range;
        const WindowAxisParameters parameters{centres[axis], shape.cell_counts[axis], coordinates[axis],
                                              shape.box_lengths[axis], shape.cell_size, shape.periodic, range,
                                              slack, reach_squared};
        const std::size_t usable = lay_out_axis(parameters, slabs);
        const std::size_t near = static_cast<std::size_t>(slabs[-1].usable) +
                                 static_cast<std::size_t>(slabs[0].usable) + static_cast<std::size_t>(slabs[1].usable);
        within_one_ = within_one_ && usable == near;
        usable_cells *= static_cast<double>(usable);
        axes_[axis] = slabs;
    }
    return usable_cells;
}

void CellWindow::list_outer_slabs() {
    // Offsets 0, -1, +1, -2, +2, ...: nearest slabs of each axis first.
    for (int axis = 0; axis < 3; ++axis) {
        std::vector<WindowSlab>& ordered = ordered_[axis];
        ordered.clear();
        for (long step = 0; step <= 2 * range_; ++step) {
            const long offset = step % 2 == 1 ? -(step + 1) / 2 : step / 2;
            WindowSlab slab = axes_[axis][offset];
            if (slab.usable) {
                slab.outer = offset < -1 || offset > 1;
                ordered.push_back(slab);
            }
        }
    }
}
