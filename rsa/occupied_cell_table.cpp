#include "rsa/occupied_cell_table.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace {

constexpr std::size_t offset_limit = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t smallest_table = 64;

// At most half the slots are taken, so that a lookup of an empty cell mostly
// ends at its first or second control byte.
std::size_t slots_for(std::size_t cells) { return std::bit_ceil(std::max(smallest_table, 2 * cells + 2)); }

std::size_t block_capacity(std::size_t count) { return std::bit_ceil(count); }

}  // namespace

void OccupiedCellTable::clear() {
    std::vector<std::uint8_t>().swap(control_);
    std::vector<Slot>().swap(slots_);
    std::vector<StoredSphere>().swap(spheres_);
    resize_slots(smallest_table);
    cells_ = 0;
    dead_ = 0;
    sphere_count_ = 0;
    usable_ = true;
}

void OccupiedCellTable::rebuild(const SpatialGridIndex& grid, const SphereConfiguration& spheres) {
    clear();
    shape_ = grid.shape();
    resize_slots(slots_for(grid.cells.size()));
    const std::size_t stored = std::min(spheres.center_positions.size(), spheres.radii_values.size());
    for (const auto& [key, indices] : grid.cells) {
        Slot& slot = slot_for(key);
        for (const std::size_t index : indices) {
            if (index >= stored) {
                usable_ = false;
            }
            if (!usable_) {
                return;
            }
            const Vector3d& centre = spheres.center_positions[index];
            append(slot, StoredSphere{centre.x, centre.y, centre.z, spheres.radii_values[index]});
        }
        sphere_count_ += indices.size();
    }
    compact();
}

void OccupiedCellTable::insert(const Vector3d& centre, double radius) {
    if (!usable_) {
        return;
    }
    append(slot_for(shape_.cell_of(centre)), StoredSphere{centre.x, centre.y, centre.z, radius});
    if (usable_) {
        ++sphere_count_;
    }
}

void OccupiedCellTable::resize_slots(std::size_t size) {
    control_.assign(size, free_slot);
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
}

OccupiedCellTable::Slot& OccupiedCellTable::slot_for(const CellIndex& cell) {
    while (true) {
        const Probe probe = probe_of(cell);
        std::size_t slot = probe.home;
        for (; control_[slot] != free_slot; slot = (slot + 1) & mask_) {
            if (control_[slot] == probe.tag && same_cell(slots_[slot].key, cell)) {
                return slots_[slot];
            }
        }
        if (2 * (cells_ + 1) <= slots_.size()) {
            ++cells_;
            control_[slot] = probe.tag;
            slots_[slot] = Slot{cell, 0, 0};
            return slots_[slot];
        }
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
        const Probe probe = probe_of(old_slots[k].key);
        std::size_t slot = probe.home;
        while (control_[slot] != free_slot) {
            slot = (slot + 1) & mask_;
        }
        control_[slot] = probe.tag;
        slots_[slot] = old_slots[k];
    }
    compact();
}

void OccupiedCellTable::append(Slot& slot, const StoredSphere& sphere) {
    const std::size_t count = slot.count;
    if (count != 0 && count != block_capacity(count)) {
        spheres_[slot.first + count] = sphere;
        slot.count += 1;
        return;
    }
    // A new cell, or a full block: a block twice the size at the end.
    const std::size_t at = spheres_.size();
    const std::size_t capacity = count == 0 ? 1 : 2 * count;
    if (at + capacity > offset_limit) {
        usable_ = false;
        return;
    }
    spheres_.resize(at + capacity);
    std::copy_n(spheres_.begin() + slot.first, count, spheres_.begin() + at);
    spheres_[at + count] = sphere;
    slot.first = static_cast<std::uint32_t>(at);
    slot.count += 1;
    // Reclaiming once the dead space outgrows the blocks in use keeps the array
    // within twice what the cells hold.
    dead_ += count;
    if (dead_ > spheres_.size() - dead_ + smallest_table) {
        compact();
    }
}

void OccupiedCellTable::compact() {
    // Blocks in slot order, each of its capacity, the moved ones' old places dropped.
    std::size_t size = 0;
    for (std::size_t k = 0; k < slots_.size(); ++k) {
        size += control_[k] == free_slot ? 0 : block_capacity(slots_[k].count);
    }
    if (size > offset_limit) {
        usable_ = false;
        return;
    }
    std::vector<StoredSphere> packed(size);
    std::size_t at = 0;
    for (std::size_t k = 0; k < slots_.size(); ++k) {
        Slot& s = slots_[k];
        if (control_[k] == free_slot) {
            continue;
        }
        std::copy_n(spheres_.begin() + s.first, s.count, packed.begin() + at);
        s.first = static_cast<std::uint32_t>(at);
        at += block_capacity(s.count);
    }
    spheres_.swap(packed);
    dead_ = 0;
}
