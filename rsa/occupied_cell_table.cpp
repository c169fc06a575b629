/*
 * Keeps a flat copy of the grid's spheres in an open-addressed hash table whose slots point to
 * power-of-two blocks in one shared array. A rebuild sizes the table and fills it from the grid;
 * later inserts find or claim a slot, then append to its block. Once an offset would not fit 32
 * bits, or an index has no sphere, usable_ turns false and inserts do nothing until the next clear
 * or rebuild.
 */
#include "rsa/occupied_cell_table.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace {

constexpr std::size_t offset_limit = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t smallest_table = 64;

// At most three slots in four are taken: a lookup of an empty cell then reads
// a few control bytes, side by side, before it meets a free one.
bool has_room(std::size_t slots, std::size_t cells) { return 4 * cells <= 3 * slots; }

// Doubling from 64 keeps the size a power of two, which the mask and the shift need. 48 cells fit
// 64 slots (192 <= 192); 49 need 128.
std::size_t slots_for(std::size_t cells) {
    std::size_t slots = smallest_table;
    while (!has_room(slots, cells)) {
        slots *= 2;
    }
    return slots;
}

std::size_t block_capacity(std::size_t count) { return std::bit_ceil(count); }

}  // namespace

void OccupiedCellTable::clear() {
    // Swapping with a temporary releases the storage, which vector::clear() would keep.
    std::vector<std::uint8_t>().swap(control_);
    std::vector<Slot>().swap(slots_);
    std::vector<StoredSphere>().swap(spheres_);
    for (std::vector<std::uint32_t>& free : free_blocks_) {
        std::vector<std::uint32_t>().swap(free);
    }
    resize_slots(smallest_table);
    cells_ = 0;
    sphere_count_ = 0;
    usable_ = true;
}

void OccupiedCellTable::rebuild(const SpatialGridIndex& grid, const SphereConfiguration& spheres) {
    clear();
    shape_ = grid.shape();
    // Sized for every cell beforehand, so slot_for does not have to grow the table inside the
    // loop.
    resize_slots(slots_for(grid.cells.size()));
    const std::size_t stored = std::min(spheres.center_positions.size(), spheres.radii_values.size());
    for (const auto& [key, indices] : grid.cells) {
        Slot& slot = slot_for(key);
        if (indices.size() > offset_limit || !allocate(block_capacity(indices.size()), slot.first)) {
            usable_ = false;
            return;
        }
        StoredSphere* block = spheres_.data() + slot.first;
        for (const std::size_t index : indices) {
            if (index >= stored) {
                usable_ = false;
                return;
            }
            const Vector3d& centre = spheres.center_positions[index];
            *block++ = StoredSphere{centre.x, centre.y, centre.z, spheres.radii_values[index]};
        }
        slot.count = static_cast<std::uint32_t>(indices.size());
        sphere_count_ += indices.size();
    }
}

void OccupiedCellTable::insert(const Vector3d& centre, double radius) {
    if (!usable_) {
        return;
    }
    // The slot reference stays valid during the append, which may reallocate spheres_ but never
    // slots_.
    append(slot_for(shape_.cell_of(centre)), StoredSphere{centre.x, centre.y, centre.z, radius});
    if (usable_) {
        ++sphere_count_;
    }
}

void OccupiedCellTable::resize_slots(std::size_t size) {
    control_.assign(size, free_slot);
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    // Leaves log2(size) top bits for the home slot: with 64 slots the shift is 58 and homes run
    // from 0 to 63.
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
}

// Finds the cell's slot or claims an empty one with count 0. The reference lasts until the next
// call that grows the table.
OccupiedCellTable::Slot& OccupiedCellTable::slot_for(const CellIndex& cell) {
    while (true) {
        const Probe probe = probe_of(cell);
        std::size_t slot = probe.home;
        for (; control_[slot] != free_slot; slot = (slot + 1) & mask_) {
            if (control_[slot] == probe.tag && CellIndexEqual{}(slots_[slot].key, cell)) {
                return slots_[slot];
            }
        }
        if (has_room(slots_.size(), cells_ + 1)) {
            ++cells_;
            control_[slot] = probe.tag;
            slots_[slot] = Slot{cell, 0, 0};
            return slots_[slot];
        }
        // Growing changes the mask and the shift, so the probe starts again from a new home slot.
        grow();
    }
}

void OccupiedCellTable::grow() {
    std::vector<std::uint8_t> old_control;
    std::vector<Slot> old_slots;
    old_control.swap(control_);
    old_slots.swap(slots_);
    resize_slots(slots_for(cells_ + 1));
    for (std::size_t k = 0; k < old_slots.size(); ++k) {
        if (old_control[k] == free_slot) {
            continue;
        }
        // Keys are distinct, so the first free slot will do without comparing them. Blocks stay
        // where they are; only the slots move.
        const Probe probe = probe_of(old_slots[k].key);
        std::size_t slot = probe.home;
        while (control_[slot] != free_slot) {
            slot = (slot + 1) & mask_;
        }
        control_[slot] = probe.tag;
        slots_[slot] = old_slots[k];
    }
}

void OccupiedCellTable::append(Slot& slot, const StoredSphere& sphere) {
    const std::size_t count = slot.count;
    // The capacity is not stored but follows from the count: 3 spheres sit in a block of 4, and a
    // fifth moves them to a block of 8.
    if (count == 0 || count == block_capacity(count)) {
        // A new cell, or a full block: the spheres move to a block twice the size.
        std::uint32_t first = 0;
        if (!allocate(count == 0 ? 1 : 2 * count, first)) {
            return;
        }
        // Iterators are taken after allocate, which may have moved the array.
        std::copy_n(spheres_.begin() + slot.first, count, spheres_.begin() + first);
        if (count != 0) {
            free_blocks_[std::countr_zero(count)].push_back(slot.first);
        }
        slot.first = first;
    }
    spheres_[slot.first + count] = sphere;
    slot.count += 1;
}

// The capacity must be a power of two, as its trailing zeros pick the free list: blocks of 8 are
// in list 3. On failure `first` is left unchanged.
bool OccupiedCellTable::allocate(std::size_t capacity, std::uint32_t& first) {
    // Cells only grow, so the blocks of one size that growing cells leave are
    // soon taken by cells growing into that size, and few stay free.
    std::vector<std::uint32_t>& free = free_blocks_[std::countr_zero(capacity)];
    if (!free.empty()) {
        first = free.back();
        free.pop_back();
        return true;
    }
    const std::size_t at = spheres_.size();
    if (at + capacity > offset_limit) {
        usable_ = false;
        return false;
    }
    // Half again as much room, not twice: the copies are cheap, the room is memory.
    if (at + capacity > spheres_.capacity()) {
        spheres_.reserve(std::max(at + capacity, at + at / 2));
    }
    spheres_.resize(at + capacity);
    first = static_cast<std::uint32_t>(at);
    return true;
}
