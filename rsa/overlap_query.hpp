#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/mc_domain.hpp"
#include "geometry/periodic_axis.hpp"
#include "geometry/vector3d.hpp"
#include "results/sphere_configuration.hpp"
#include "rsa/spatial_grid_index.hpp"

// The RSA engine's one question of its grid: does any stored sphere overlap a
// candidate? The answer is exactly that of testing every stored sphere, but the
// grid is asked only where an overlap can be: cells nearest the candidate come
// first, the first overlap ends the search, and cells out of reach of the
// largest contact distance are not looked up. When the window would cost more
// lookups than testing the spheres themselves, the spheres are tested directly.
//
// A bit filter over the occupied cells answers most lookups of empty cells
// without the map; the owner reports every new grid and every insertion.
class OverlapQuery {
public:
    // Squared centre distance as the engine defines it: minimum image in a
    // periodic box, plain differences otherwise; (dx² + dy²) + dz².
    static double center_distance_squared(const MCDomain& domain, const Vector3d& a, const Vector3d& b);
    // The same value as the overlap tests compute it, sparing divisions and libm.
    static double scan_distance_squared(const MCDomain& domain, const Vector3d& a, const Vector3d& b);

    // Every stored radius must lie in [smallest_radius, largest_radius]; `gap`
    // is the extra surface distance (already made non-negative).
    bool overlaps(const SpatialGridIndex& grid, const MCDomain& domain, const SphereConfiguration& spheres,
                  const Vector3d& position, double radius, double smallest_radius, double largest_radius,
                  double gap);

    // The same decision from all stored spheres in index order.
    static bool overlaps_by_scan(const MCDomain& domain, const SphereConfiguration& spheres, const Vector3d& position,
                                 double radius, double gap);

    // The grid was built or replaced (with whatever it holds) or was inserted into.
    void grid_replaced(const SpatialGridIndex& grid);
    void sphere_inserted(const SpatialGridIndex& grid, const Vector3d& position);

    // How the last call of overlaps() answered, for tests and benchmarks.
    enum class Path { none, window, scan };
    Path last_path = Path::none;
    std::size_t last_lookups = 0;

    // Work of the calls since the owner last cleared it, in sphere tests (a
    // lookup counting as a few): a trial that scans every sphere is much longer
    // than one that looks up a few cells, and a loop that polls for interrupts
    // by work rather than by trials answers in time either way.
    std::uint64_t work = 0;

private:
    // One cell coordinate of the window along an axis, with the least squared
    // distance from the candidate to that slab of cells (0 when not known).
    struct AxisCell {
        std::int64_t cell;
        double bound_squared;
        bool usable;
        bool outer;  // more than one cell from the centre
    };

    // Window cells of one axis for offsets -range .. range (at index offset + range);
    // returns how many are usable.
    std::size_t build_axis(int axis, std::int64_t centre, std::int64_t count, double coordinate, double box_length,
                           double cell_size, bool periodic, std::int64_t range, double slack, double reach_squared);
    long range_for(const SpatialGridIndex& grid, double reach);
    void mark(const CellIndex& cell);
    bool may_be_occupied(std::uint64_t hash) const;
    // The spheres of a cell, or null when the map does not hold it: the map's own
    // lookup, with its bucket found without the division where that is exact.
    const std::vector<std::size_t>* find_cell(const SpatialGridIndex& grid, const CellIndex& cell,
                                              std::uint64_t hash);

    // The box's periodic axes, for distances to the candidate.
    PeriodicAxis axis_x_{0.0};
    PeriodicAxis axis_y_{0.0};
    PeriodicAxis axis_z_{0.0};

    std::vector<AxisCell> axis_cells_[3];
    std::vector<AxisCell> compact_[3];

    // The range of the last reach asked for, reused while reach and grid shape stay.
    double cached_reach_ = -1.0;
    double cached_cell_size_ = 0.0;
    std::int64_t cached_counts_[3] = {0, 0, 0};
    long cached_range_ = 1;

    // One bit per slot of a multiplicative hash of the cell key; a clear bit
    // means the cell is not in the map. Used only for the grid it was built from
    // while that grid holds as many cells as were marked.
    std::vector<std::uint64_t> filter_;
    unsigned filter_shift_ = 64;
    const SpatialGridIndex* filter_grid_ = nullptr;
    std::size_t filter_cells_ = 0;

    // floor((2^64 - 1) / bucket count) for the map's bucket count it was made for.
    std::size_t bucket_count_ = 0;
    std::uint64_t bucket_inverse_ = 0;
};
