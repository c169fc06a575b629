#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/vector3d.hpp"
#include "results/sphere_configuration.hpp"
#include "rsa/spatial_grid_index.hpp"

// A stored sphere as the overlap test reads it: centre and radius side by side.
struct StoredSphere {
    double x;
    double y;
    double z;
    double radius;
};

// The spheres of one cell, in index order; empty for a cell that holds none.
struct CellSpheres {
    const StoredSphere* first;
    std::size_t count;

    const StoredSphere* begin() const { return first; }
    const StoredSphere* end() const { return first + count; }
};

// The overlap test's own copy of a grid's occupied cells, so that a window
// lookup reads flat arrays instead of following the map's pointers. Cells are
// found by linear probing on the grid's cell hash, with one control byte per
// slot (free, or seven bits of the hash) that answers most lookups of empty
// cells on its own; each cell holds copies of its spheres' centres and radii in
// index order, in a block of a shared array. The owner rebuilds the table with
// every new grid and tells it of every sphere inserted into that grid, and
// compares sphere_count() with its configuration before trusting it.
class OccupiedCellTable {
public:
    OccupiedCellTable() { clear(); }

    // The cells, centres and radii of `grid` over `spheres`, which it indexes.
    void rebuild(const SpatialGridIndex& grid, const SphereConfiguration& spheres);
    // One more sphere, into the cell the grid put it in.
    void insert(const Vector3d& centre, double radius);
    // Holds nothing and frees its memory.
    void clear();

    const GridShape& shape() const { return shape_; }
    // Spheres held; never a configuration's size once a block would overflow the
    // table's 32-bit offsets, which no memory could hold.
    std::size_t sphere_count() const { return usable_ ? sphere_count_ : SIZE_MAX; }

    CellSpheres find(const CellIndex& cell) const {
        const Probe probe = probe_of(cell);
        for (std::size_t slot = probe.home;; slot = (slot + 1) & mask_) {
            const std::uint8_t control = control_[slot];
            if (control == free_slot) {
                return CellSpheres{nullptr, 0};
            }
            const Slot& s = slots_[slot];
            if (control == probe.tag && CellIndexEqual{}(s.key, cell)) {
                return CellSpheres{spheres_.data() + s.first, s.count};
            }
        }
    }

private:
    static constexpr std::uint8_t free_slot = 0;

    struct Probe {
        std::size_t home;
        std::uint8_t tag;
    };
    // The grid's hash, spread by a multiplication so that its top bits, which
    // pick the home slot, mix all of it (its low bits alone cluster badly on
    // neighbouring cells); the next seven bits are the control byte's tag.
    Probe probe_of(const CellIndex& cell) const {
        const std::uint64_t spread = static_cast<std::uint64_t>(CellIndexHasher{}(cell)) * 0x9e3779b97f4a7c15ULL;
        return Probe{static_cast<std::size_t>(spread >> shift_),
                     static_cast<std::uint8_t>(0x80 | ((spread >> (shift_ - 7)) & 0x7f))};
    }

    struct Slot {
        CellIndex key;
        std::uint32_t first;  // the cell's block in spheres_
        std::uint32_t count;
    };

    void resize_slots(std::size_t size);
    Slot& slot_for(const CellIndex& cell);
    void grow();
    void append(Slot& slot, const StoredSphere& sphere);
    bool allocate(std::size_t capacity, std::uint32_t& first);

    GridShape shape_{1.0, {0.0, 0.0, 0.0}, {1, 1, 1}, false};
    std::vector<std::uint8_t> control_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    unsigned shift_ = 0;
    std::size_t cells_ = 0;
    // Blocks hold bit_ceil(count) spheres; the spheres of a full block move to
    // one twice the size, and the block it leaves is kept for reuse.
    std::vector<StoredSphere> spheres_;
    std::vector<std::uint32_t> free_blocks_[33];  // by log2 of their size
    std::size_t sphere_count_ = 0;
    bool usable_ = true;
};
