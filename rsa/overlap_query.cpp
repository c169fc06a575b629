#include "rsa/overlap_query.hpp"

#include <cmath>
#include <limits>

namespace {

// A lookup of a cell costs about this many sphere tests; a window of more
// lookups than the spheres it could replace is not worth it.
constexpr double lookup_cost_in_sphere_tests = 2.0;

// Room for rounding in the reach and the slab bounds. Cell coordinates come from
// rounded quotients and slab bounds from rounded products and differences, so a
// stored centre may sit a few units of 2^-53 of the coordinates' magnitude
// outside the slab its cell covers, and a squared distance a few units of 2^-53
// of itself from the exact one: the absolute margin of 2^-40 of the magnitude
// leaves about a thousand times that, the relative one of 2^-30 of the contact
// distance about a million times.
constexpr double reach_margin = 0x1p-30;
constexpr double magnitude_margin = 0x1p-40;

// The position itself where it lies in the box, as the engine's candidates do
// (spared the call), else its periodic image in the box.
Vector3d image_in_box(const MCDomain& box, const Vector3d& p) {
    const bool inside = p.x >= 0 && p.x < box.box_length_x && p.y >= 0 && p.y < box.box_length_y && p.z >= 0 &&
                        p.z < box.box_length_z;
    return inside ? p : box.wrap_position_if_periodic(p);
}

}  // namespace

// The engine's overlap decision for one candidate against one stored sphere.
class OverlapQuery::SphereTest {
public:
    SphereTest(const MinimumImage& image, const Vector3d& position, double radius, double gap)
        : image_(image), p_(position), r_(radius), gap_(gap) {}

    bool overlaps(const Vector3d& centre, double radius) const {
        const double d2 = image_.distance_squared(p_, centre);
        const double contact = (r_ + radius) + gap_;
        // Contact at exactly the contact distance is allowed; a NaN never overlaps.
        return contact * contact > d2;
    }

    bool overlaps_any(const SphereConfiguration& spheres) const {
        const std::size_t count = spheres.radii_values.size();
        for (std::size_t j = 0; j < count; ++j) {
            if (overlaps(spheres.center_positions[j], spheres.radii_values[j])) {
                return true;
            }
        }
        return false;
    }

    bool overlaps_any(const CellSpheres& cell) const {
        for (const StoredSphere& s : cell) {
            if (overlaps(Vector3d{s.x, s.y, s.z}, s.radius)) {
                return true;
            }
        }
        return false;
    }

private:
    const MinimumImage& image_;
    Vector3d p_;
    double r_;
    double gap_;
};

bool OverlapQuery::overlaps_by_scan(const MCDomain& domain, const SphereConfiguration& spheres,
                                    const Vector3d& position, double radius, double gap) {
    const MinimumImage image(domain);
    return SphereTest(image, position, radius, gap).overlaps_any(spheres);
}

void OverlapQuery::grid_replaced(const SpatialGridIndex& grid, const SphereConfiguration& spheres) {
    cells_.rebuild(grid, spheres);
    cached_reach_ = -1.0;
}

void OverlapQuery::sphere_inserted(const Vector3d& centre, double radius) { cells_.insert(centre, radius); }

void OverlapQuery::grid_freed() {
    cells_.clear();
    cached_reach_ = -1.0;
}

bool OverlapQuery::scan(const SphereTest& test, const SphereConfiguration& spheres) {
    last_path = Path::scan;
    work += spheres.radii_values.size();
    return test.overlaps_any(spheres);
}

// Inlined into the walk, its one caller, which calls it for every cell looked up.
[[gnu::always_inline]] inline bool OverlapQuery::cell_overlaps(const SphereTest& test, const CellIndex& cell) {
    ++last_lookups;
    work += static_cast<std::uint64_t>(lookup_cost_in_sphere_tests);
    return test.overlaps_any(cells_.find(cell));
}

bool OverlapQuery::overlaps(const MCDomain& domain, const SphereConfiguration& spheres, const Vector3d& p,
                            double radius, double smallest_radius, double largest_radius, double gap) {
    const std::size_t count = spheres.radii_values.size();
    last_lookups = 0;
    last_path = Path::none;
    if (count == 0) {
        return false;
    }
    // The axes' limits cost a few divisions, so they are kept while the box stays.
    if (!image_.matches(domain)) {
        image_ = MinimumImage(domain);
    }
    const SphereTest test(image_, p, radius, gap);
    const Reach reach = reach_of(p, radius, smallest_radius, largest_radius, gap);
    const double budget = static_cast<double>(count) / lookup_cost_in_sphere_tests;
    // A window of 27 cells is only worth it with enough spheres, and only a table
    // that holds every stored sphere can stand in for them.
    if (!(27.0 <= budget && reach.fits_a_window && cells_.sphere_count() == count)) {
        return scan(test, spheres);
    }
    // Laying out the window's slabs costs a few steps per slab; the cells within
    // reach are counted after that.
    const long range = range_for(reach.distance);
    if (2.0 * static_cast<double>(range) + 1.0 > static_cast<double>(count)) {
        return scan(test, spheres);
    }
    // The window is laid out around the candidate's image in the box: outside
    // it the grid's cells do not repeat with the box, as the strip beyond the
    // last full cell belongs to cell 0. The distances are still taken from p.
    const GridShape& shape = cells_.shape();
    const Vector3d in_box = image_in_box(domain, p);
    if (window_.lay_out(shape, shape.cell_of(in_box), in_box, range, reach.slack, reach.squared) > budget) {
        return scan(test, spheres);
    }
    last_path = Path::window;
    return window_.any_cell([&](std::int64_t x, std::int64_t y, std::int64_t z) {
        return cell_overlaps(test, CellIndex{x, y, z});
    });
}

OverlapQuery::Reach OverlapQuery::reach_of(const Vector3d& p, double radius, double smallest_radius,
                                           double largest_radius, double gap) const {
    // Rounded additions keep the order of the radii, so every contact distance
    // lies between these two; the window needs them non-negative.
    const double contact = (radius + largest_radius) + gap;
    const bool contacts_non_negative = (radius + smallest_radius) + gap >= 0;
    // Twice the box covers any candidate inside it, and keeps the reach (and the
    // range found for it) the same from one trial to the next.
    const GridShape& shape = cells_.shape();
    const double box_sum = shape.box_lengths[0] + shape.box_lengths[1] + shape.box_lengths[2];
    const bool candidate_near_box = std::fabs(p.x) <= shape.box_lengths[0] && std::fabs(p.y) <= shape.box_lengths[1] &&
                                    std::fabs(p.z) <= shape.box_lengths[2];
    const double magnitude =
        candidate_near_box ? (box_sum + box_sum) + shape.cell_size
                           : ((std::fabs(p.x) + std::fabs(p.y)) + std::fabs(p.z)) + box_sum + shape.cell_size;
    const double slack = magnitude * magnitude_margin;
    const double reach = contact * (1.0 + reach_margin) + slack;
    // A NaN or infinite reach (or box) leaves only the scan.
    return Reach{reach, reach * reach, slack,
                 contacts_non_negative && reach < std::numeric_limits<double>::infinity()};
}

long OverlapQuery::range_for(double reach) {
    // A reach within one cell needs the 3x3x3 window: the common case, spared
    // the division (the quotient of a smaller reach cannot round above 1).
    if (reach <= cells_.shape().cell_size) {
        return 1;
    }
    if (reach != cached_reach_) {
        cached_range_ = cells_.shape().range_covering_distance(reach);
        cached_reach_ = reach;
    }
    return cached_range_;
}

