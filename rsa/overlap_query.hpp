#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/mc_domain.hpp"
#include "geometry/minimum_image.hpp"
#include "geometry/vector3d.hpp"
#include "results/sphere_configuration.hpp"
#include "rsa/cell_window.hpp"
#include "rsa/occupied_cell_table.hpp"
#include "rsa/spatial_grid_index.hpp"

// The RSA engine's one question of its grid: does any stored sphere overlap a
// candidate? The answer is exactly that of testing every stored sphere, but
// only cells within reach of the largest contact distance are looked at,
// nearest first, and the first overlap ends the search. When the window would
// cost more lookups than testing the spheres themselves, the spheres are tested
// directly.
//
// The cells are looked up in a table of the query's own that copies the grid's
// occupied cells with their spheres' centres and radii; the owner reports every
// new grid, every insertion and the end of the grid.
class OverlapQuery {
public:
    // Every stored radius must lie in [smallest_radius, largest_radius]; `gap`
    // is the extra surface distance (already made non-negative).
    bool overlaps(const MCDomain& domain, const SphereConfiguration& spheres, const Vector3d& position, double radius,
                  double smallest_radius, double largest_radius, double gap);

    // The same decision from all stored spheres in index order.
    static bool overlaps_by_scan(const MCDomain& domain, const SphereConfiguration& spheres, const Vector3d& position,
                                 double radius, double gap);

    // The grid was built or replaced, with whatever it holds of `spheres`.
    void grid_replaced(const SpatialGridIndex& grid, const SphereConfiguration& spheres);
    // A sphere was inserted into the grid last reported.
    void sphere_inserted(const Vector3d& centre, double radius);
    // The grid was freed.
    void grid_freed();

    // The table the window looks cells up in, for tests.
    const OccupiedCellTable& table() const { return cells_; }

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
    class SphereTest;
    // How far from the candidate a centre can overlap it, with room for rounding.
    struct Reach {
        double distance;
        double squared;
        double slack;
        bool fits_a_window;  // finite, and no contact distance negative
    };

    Reach reach_of(const Vector3d& position, double radius, double smallest_radius, double largest_radius,
                   double gap) const;
    long range_for(double reach);
    bool scan(const SphereTest& test, const SphereConfiguration& spheres);
    bool cell_overlaps(const SphereTest& test, const CellIndex& cell);

    MinimumImage image_;
    OccupiedCellTable cells_;
    CellWindow window_;
    // The range of the last reach asked for, reused while reach and grid stay.
    double cached_reach_ = -1.0;
    long cached_range_ = 1;
};
