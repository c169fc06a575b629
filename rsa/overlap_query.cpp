#include "rsa/overlap_query.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A lookup of a cell (hash, bucket, chain) costs about this many sphere tests;
// a window of more lookups than the spheres it could replace is not worth it.
constexpr double lookup_cost_in_sphere_tests = 2.0;

// Relative and absolute room for rounding in the reach and the cell bounds: cell
// coordinates come from rounded quotients, so a stored centre may sit a few ulps
// of the coordinates' magnitude outside the slab its cell covers.
constexpr double reach_margin = 0x1p-30;
constexpr double magnitude_margin = 0x1p-40;

// The 3x3x3 window nearest first, with -1 the nearer and +1 the farther
// neighbour along each axis: own cell; near faces, edges, corner; far faces;
// then the cells that mix near and far sides, the far edges and the far corner.
constexpr signed char nearest_first[27][3] = {
    {0, 0, 0},    {-1, 0, 0},  {0, -1, 0},  {0, 0, -1}, {-1, -1, 0}, {-1, 0, -1}, {0, -1, -1},
    {-1, -1, -1}, {1, 0, 0},   {0, 1, 0},   {0, 0, 1},  {-1, 1, 0},  {1, -1, 0},  {-1, 0, 1},
    {1, 0, -1},   {0, -1, 1},  {0, 1, -1},  {-1, -1, 1}, {-1, 1, -1}, {1, -1, -1}, {1, 1, 0},
    {1, 0, 1},    {0, 1, 1},   {-1, 1, 1},  {1, -1, 1}, {1, 1, -1},  {1, 1, 1}};

// Filter slots per occupied cell: about one lookup of an empty cell in sixteen
// still reaches the map.
constexpr std::size_t filter_bits_per_cell = 16;

// The engine's overlap decision for one candidate against stored spheres.
class SphereTest {
public:
    SphereTest(const MCDomain& domain, const PeriodicAxis& axis_x, const PeriodicAxis& axis_y,
               const PeriodicAxis& axis_z, const SphereConfiguration& spheres, const Vector3d& position,
               double radius, double gap)
        : axis_x_(axis_x),
          axis_y_(axis_y),
          axis_z_(axis_z),
          centres_(spheres.center_positions.data()),
          radii_(spheres.radii_values.data()),
          p_(position),
          r_(radius),
          gap_(gap),
          periodic_(domain.periodic) {}

    // Equal to center_distance_squared(domain, candidate, q), to the bit.
    double distance_squared(const Vector3d& q) const {
        double dx = p_.x - q.x;
        double dy = p_.y - q.y;
        double dz = p_.z - q.z;
        if (periodic_) {
            dx = axis_x_.image(dx);
            dy = axis_y_.image(dy);
            dz = axis_z_.image(dz);
        }
        return (dx * dx + dy * dy) + dz * dz;
    }

    bool overlaps(std::size_t j) const {
        const double d2 = distance_squared(centres_[j]);
        const double contact = (r_ + radii_[j]) + gap_;
        // Contact at exactly the contact distance is allowed; a NaN never overlaps.
        return contact * contact > d2;
    }

private:
    const PeriodicAxis& axis_x_;
    const PeriodicAxis& axis_y_;
    const PeriodicAxis& axis_z_;
    const Vector3d* centres_;
    const double* radii_;
    Vector3d p_;
    double r_;
    double gap_;
    bool periodic_;
};

bool scan_all(const SphereTest& test, std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) {
        if (test.overlaps(j)) {
            return true;
        }
    }
    return false;
}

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

}  // namespace

double OverlapQuery::center_distance_squared(const MCDomain& domain, const Vector3d& a, const Vector3d& b) {
    const double dx = domain.minimum_image_displacement(a.x - b.x, domain.box_length_x);
    const double dy = domain.minimum_image_displacement(a.y - b.y, domain.box_length_y);
    const double dz = domain.minimum_image_displacement(a.z - b.z, domain.box_length_z);
    return (dx * dx + dy * dy) + dz * dz;
}

double OverlapQuery::scan_distance_squared(const MCDomain& domain, const Vector3d& a, const Vector3d& b) {
    const PeriodicAxis x(domain.box_length_x), y(domain.box_length_y), z(domain.box_length_z);
    return SphereTest(domain, x, y, z, SphereConfiguration{}, a, 0.0, 0.0).distance_squared(b);
}

bool OverlapQuery::overlaps_by_scan(const MCDomain& domain, const SphereConfiguration& spheres,
                                    const Vector3d& position, double radius, double gap) {
    const PeriodicAxis x(domain.box_length_x), y(domain.box_length_y), z(domain.box_length_z);
    return scan_all(SphereTest(domain, x, y, z, spheres, position, radius, gap), spheres.radii_values.size());
}

// Inlined into its one caller: three calls per trial, each with ten arguments.
[[gnu::always_inline]] inline std::size_t OverlapQuery::build_axis(int axis, std::int64_t centre,
                                                                   std::int64_t count, double coordinate,
                                                                   double box_length, double cell_size,
                                                                   bool periodic, std::int64_t range, double slack,
                                                                   double reach_squared) {
    std::vector<AxisCell>& cells = axis_cells_[axis];
    cells.resize(static_cast<std::size_t>(2 * range + 1));
    AxisCell* slots = cells.data() + range;
    std::size_t usable = 0;
    // Distances to neighbouring slabs follow from the cell bounds where the window
    // lies inside the grid; a wrapped window also meets the strip that cell 0
    // takes beyond the last full cell and other images, and a window cut at a
    // wall meets clamped cells, where no distance is known.
    const bool inside = centre >= range && centre <= count - 1 - range &&
                        (!periodic || (coordinate >= 0 && coordinate < box_length));
    if (inside) {
        slots[0] = AxisCell{centre, 0.0, true, false};
        usable = 1;
        for (std::int64_t offset = 1; offset <= range; ++offset) {
            const double below = (coordinate - static_cast<double>(centre - offset + 1) * cell_size) - slack;
            const double above = (static_cast<double>(centre + offset) * cell_size - coordinate) - slack;
            const double below_squared = below > 0 ? below * below : 0.0;
            const double above_squared = above > 0 ? above * above : 0.0;
            slots[-offset] = AxisCell{centre - offset, below_squared, below_squared <= reach_squared, false};
            slots[offset] = AxisCell{centre + offset, above_squared, above_squared <= reach_squared, false};
            usable += static_cast<std::size_t>(slots[-offset].usable) + static_cast<std::size_t>(slots[offset].usable);
        }
        return usable;
    }
    if (periodic && 2 * range + 1 <= count && coordinate >= 0 && coordinate < box_length) {
        // A window that wraps but meets every cell once: each slab's distance is
        // taken the shorter way round the box.
        for (std::int64_t offset = -range; offset <= range; ++offset) {
            const std::int64_t cell = wrapped_cell(centre, offset, count);
            const double distance =
                offset == 0 ? 0.0 : periodic_cell_distance(coordinate, cell, count, cell_size, box_length) - slack;
            const double bound_squared = distance > 0 ? distance * distance : 0.0;
            slots[offset] = AxisCell{cell, bound_squared, bound_squared <= reach_squared, false};
            usable += static_cast<std::size_t>(slots[offset].usable);
        }
        return usable;
    }
    for (std::int64_t offset = -range; offset <= range; ++offset) {
        AxisCell& slot = slots[offset];
        slot.bound_squared = 0.0;
        slot.outer = false;
        if (periodic) {
            // A window wider than the grid meets some cells twice; each is kept once.
            slot.usable = 2 * range + 1 <= count || alternating_rank(offset) < count;
            slot.cell = slot.usable ? wrapped_cell(centre, offset, count) : 0;
        } else {
            slot.usable = offset >= -centre && offset <= count - 1 - centre;
            slot.cell = centre + (slot.usable ? offset : 0);
        }
        usable += static_cast<std::size_t>(slot.usable);
    }
    return usable;
}

long OverlapQuery::range_for(const SpatialGridIndex& grid, double reach) {
    if (reach != cached_reach_ || grid.cell_size != cached_cell_size_ || grid.cell_count_x != cached_counts_[0] ||
        grid.cell_count_y != cached_counts_[1] || grid.cell_count_z != cached_counts_[2]) {
        cached_range_ = grid.range_covering_distance(reach);
        cached_reach_ = reach;
        cached_cell_size_ = grid.cell_size;
        cached_counts_[0] = grid.cell_count_x;
        cached_counts_[1] = grid.cell_count_y;
        cached_counts_[2] = grid.cell_count_z;
    }
    return cached_range_;
}

namespace {

std::uint64_t cell_hash(const CellIndex& cell) { return static_cast<std::uint64_t>(CellIndexHasher{}(cell)); }

std::uint64_t filter_slot(std::uint64_t hash, unsigned shift) {
    // The map's hash, spread by a multiplication so that the top bits mix all of it.
    return (hash * 0x9e3779b97f4a7c15ULL) >> shift;
}

// hash % count from a quotient estimate by the precomputed inverse: the estimate
// falls short of the true quotient by at most one, which the correction restores.
std::uint64_t remainder_by_inverse(std::uint64_t hash, std::uint64_t count, std::uint64_t inverse) {
    const auto quotient = static_cast<std::uint64_t>((static_cast<unsigned __int128>(hash) * inverse) >> 64);
    std::uint64_t remainder = hash - quotient * count;
    while (remainder >= count) {
        remainder -= count;
    }
    return remainder;
}

}  // namespace

void OverlapQuery::mark(const CellIndex& cell) {
    const std::uint64_t slot = filter_slot(cell_hash(cell), filter_shift_);
    filter_[slot >> 6] |= std::uint64_t{1} << (slot & 63);
}

bool OverlapQuery::may_be_occupied(std::uint64_t hash) const {
    const std::uint64_t slot = filter_slot(hash, filter_shift_);
    return (filter_[slot >> 6] >> (slot & 63)) & 1;
}

const std::vector<std::size_t>* OverlapQuery::find_cell(const SpatialGridIndex& grid, const CellIndex& cell,
                                                        std::uint64_t hash) {
    const auto& cells = grid.cells;
    const std::size_t buckets = cells.bucket_count();
    if (buckets != bucket_count_) {
        bucket_count_ = buckets;
        bucket_inverse_ = ~std::uint64_t{0} / buckets;
    }
    // The map places a key in bucket hash % bucket_count; mostly the key is the
    // first node of its bucket or the bucket is empty. Anything else (a collision)
    // is left to the map's own find.
    const std::size_t bucket = remainder_by_inverse(hash, buckets, bucket_inverse_);
    const auto first = cells.begin(bucket);
    if (first == cells.end(bucket)) {
        return nullptr;
    }
    if (CellIndexEqual{}(first->first, cell)) {
        return &first->second;
    }
    const auto found = cells.find(cell);
    return found == cells.end() ? nullptr : &found->second;
}

void OverlapQuery::grid_replaced(const SpatialGridIndex& grid) {
    unsigned bits = 10;
    while ((std::size_t{1} << bits) < filter_bits_per_cell * grid.cells.size() && bits < 40) {
        ++bits;
    }
    filter_.assign(std::size_t{1} << (bits - 6), 0);
    filter_shift_ = 64 - bits;
    for (const auto& entry : grid.cells) {
        mark(entry.first);
    }
    filter_grid_ = &grid;
    filter_cells_ = grid.cells.size();
}

void OverlapQuery::sphere_inserted(const SpatialGridIndex& grid, const Vector3d& position) {
    if (filter_grid_ != &grid || grid.cells.size() == filter_cells_) {
        return;
    }
    if (grid.cells.size() != filter_cells_ + 1) {
        filter_grid_ = nullptr;  // cells were added unseen: the filter no longer knows them
        return;
    }
    if (grid.cells.size() * filter_bits_per_cell > (std::size_t{1} << (64 - filter_shift_))) {
        grid_replaced(grid);
        return;
    }
    mark(grid.cell_index_of(position));
    filter_cells_ = grid.cells.size();
}

bool OverlapQuery::overlaps(const SpatialGridIndex& grid, const MCDomain& domain, const SphereConfiguration& spheres,
                            const Vector3d& p, double radius, double smallest_radius, double largest_radius,
                            double gap) {
    const std::size_t count = spheres.radii_values.size();
    last_lookups = 0;
    last_path = Path::none;
    if (count == 0) {
        return false;
    }
    // The axes' limits cost a few divisions, so they are kept while the box stays.
    if (!(axis_x_.length() == domain.box_length_x && axis_y_.length() == domain.box_length_y &&
          axis_z_.length() == domain.box_length_z)) {
        axis_x_ = PeriodicAxis(domain.box_length_x);
        axis_y_ = PeriodicAxis(domain.box_length_y);
        axis_z_ = PeriodicAxis(domain.box_length_z);
    }
    const SphereTest test(domain, axis_x_, axis_y_, axis_z_, spheres, p, radius, gap);
    // Rounded additions keep the order of the radii, so every contact distance
    // lies between these two; the window needs them non-negative.
    const double contact = (radius + largest_radius) + gap;
    const bool contacts_non_negative = (radius + smallest_radius) + gap >= 0;
    // Twice the box covers any candidate inside it, and keeps the reach (and the
    // range found for it) the same from one trial to the next.
    const double box_sum = grid.box_length_x + grid.box_length_y + grid.box_length_z;
    const bool candidate_near_box = std::fabs(p.x) <= grid.box_length_x && std::fabs(p.y) <= grid.box_length_y &&
                                    std::fabs(p.z) <= grid.box_length_z;
    const double magnitude =
        candidate_near_box ? (box_sum + box_sum) + grid.cell_size
                           : ((std::fabs(p.x) + std::fabs(p.y)) + std::fabs(p.z)) + box_sum + grid.cell_size;
    const double slack = magnitude * magnitude_margin;
    const double reach = contact * (1.0 + reach_margin) + slack;
    const double budget = static_cast<double>(count) / lookup_cost_in_sphere_tests;
    // A window of 27 cells is only worth it with enough spheres; a NaN or
    // infinite reach (or box) leaves only the scan.
    bool use_window = 27.0 <= budget && contacts_non_negative && reach < std::numeric_limits<double>::infinity();
    long range = 1;
    const std::int64_t counts[3] = {grid.cell_count_x, grid.cell_count_y, grid.cell_count_z};
    if (use_window) {
        range = range_for(grid, reach);
        // Laying out the window's slabs costs a few steps per slab; the cells
        // within reach are counted after that.
        use_window = 2.0 * static_cast<double>(range) + 1.0 <= static_cast<double>(count);
    }
    if (!use_window) {
        last_path = Path::scan;
        work += count;
        return scan_all(test, count);
    }

    const CellIndex centre = grid.cell_index_of(p);
    const double reach_squared = reach * reach;
    const double coordinates[3] = {p.x, p.y, p.z};
    const double lengths[3] = {grid.box_length_x, grid.box_length_y, grid.box_length_z};
    const std::int64_t centres[3] = {centre.ix, centre.iy, centre.iz};
    double usable_cells = 1.0;
    bool within_one = true;
    for (int axis = 0; axis < 3; ++axis) {
        const std::size_t usable = build_axis(axis, centres[axis], counts[axis], coordinates[axis], lengths[axis],
                                              grid.cell_size, grid.periodic, range, slack, reach_squared);
        const AxisCell* slots = axis_cells_[axis].data() + range;
        const std::size_t near = static_cast<std::size_t>(slots[-1].usable) + static_cast<std::size_t>(slots[0].usable) +
                                 static_cast<std::size_t>(slots[1].usable);
        within_one = within_one && usable == near;
        usable_cells *= static_cast<double>(usable);
    }
    if (usable_cells > budget) {
        last_path = Path::scan;
        work += count;
        return scan_all(test, count);
    }

    last_path = Path::window;
    const bool filtered = filter_grid_ == &grid && filter_cells_ == grid.cells.size();
    const auto look = [&](const AxisCell& x, const AxisCell& y, const AxisCell& z) {
        if ((x.bound_squared + y.bound_squared) + z.bound_squared > reach_squared) {
            return false;
        }
        const CellIndex key{x.cell, y.cell, z.cell};
        const std::uint64_t hash = cell_hash(key);
        if (filtered && !may_be_occupied(hash)) {
            return false;
        }
        ++last_lookups;
        work += static_cast<std::uint64_t>(lookup_cost_in_sphere_tests);
        const std::vector<std::size_t>* found = find_cell(grid, key, hash);
        if (found == nullptr) {
            return false;
        }
        for (const std::size_t j : *found) {
            if (test.overlaps(j)) {
                return true;
            }
        }
        return false;
    };
    // The 3x3x3 cells nearest first; offsets of the table count -1 as the
    // nearer side of each axis.
    const AxisCell* axes[3];
    int towards[3];
    for (int axis = 0; axis < 3; ++axis) {
        axes[axis] = axis_cells_[axis].data() + range;
        towards[axis] = axes[axis][1].bound_squared < axes[axis][-1].bound_squared ? -1 : 1;
    }
    for (const auto& offset : nearest_first) {
        const AxisCell& x = axes[0][offset[0] * towards[0]];
        const AxisCell& y = axes[1][offset[1] * towards[1]];
        const AxisCell& z = axes[2][offset[2] * towards[2]];
        if (x.usable && y.usable && z.usable && look(x, y, z)) {
            return true;
        }
    }
    if (within_one) {
        return false;
    }
    // Then the rest of a wider window, nearest slabs of each axis first:
    // offsets 0, -1, +1, -2, +2, ...
    for (int axis = 0; axis < 3; ++axis) {
        std::vector<AxisCell>& compact = compact_[axis];
        compact.clear();
        for (long step = 0; step <= 2 * range; ++step) {
            const long offset = step % 2 == 1 ? -(step + 1) / 2 : step / 2;
            AxisCell slot = axis_cells_[axis][static_cast<std::size_t>(offset + range)];
            if (slot.usable) {
                slot.outer = offset < -1 || offset > 1;
                compact.push_back(slot);
            }
        }
    }
    for (const AxisCell& x : compact_[0]) {
        for (const AxisCell& y : compact_[1]) {
            for (const AxisCell& z : compact_[2]) {
                if ((x.outer || y.outer || z.outer) && look(x, y, z)) {
                    return true;
                }
            }
        }
    }
    return false;
}
