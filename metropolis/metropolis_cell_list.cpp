#include "metropolis/metropolis_cell_list.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/interrupt_check.hpp"

namespace {

// Below this many spheres a scan of all of them is as quick as the cells.
constexpr std::size_t minimum_sphere_count = 32;
// Keeps the sphere indices, the cell count and every index product in 32 bits.
constexpr std::size_t maximum_sphere_count = std::size_t{1} << 28;
// Widens the cells past the largest contact distance by far more than the
// rounding of the cell coordinates and of the minimum image can shift a sphere.
constexpr double contact_margin = 1e-6;
constexpr double maximum_cells_per_axis = 1048576.0;

bool is_usable_length(double length) { return length > 0.0 && std::isfinite(length); }

}  // namespace

bool MetropolisCellList::build(const MCDomain& domain, const std::vector<Vector3d>& positions,
                               const std::vector<double>& radii) {
    active_ = false;
    const std::size_t n = positions.size();
    if (!enabled || n < minimum_sphere_count || n > maximum_sphere_count || radii.size() != n) {
        return false;
    }
    length_ = {domain.box_length_x, domain.box_length_y, domain.box_length_z};
    if (!is_usable_length(length_[0]) || !is_usable_length(length_[1]) || !is_usable_length(length_[2])) {
        return false;
    }
    InterruptPoller poller;
    double largest_radius = 0.0;
    for (const double r : radii) {
        poller.tick();
        // A radius that is not positive and finite gives no bound on the contact distance.
        if (!(r > 0.0) || !std::isfinite(r)) {
            return false;
        }
        largest_radius = std::max(largest_radius, r);
    }
    const double contact = (largest_radius + largest_radius) * (1.0 + contact_margin);
    if (!std::isfinite(contact)) {
        return false;
    }

    // Sparse boxes get wider cells, so the grid never holds more than a few
    // cells per sphere; wider cells still see every possible contact.
    const double cell_budget = static_cast<double>(4 * n + 64);
    double width = std::max(contact, std::cbrt(length_[0]) * std::cbrt(length_[1]) * std::cbrt(length_[2]) /
                                         std::cbrt(cell_budget));
    std::array<double, 3> counts{};
    for (;;) {
        for (std::size_t a = 0; a < 3; ++a) {
            counts[a] = std::clamp(std::floor(length_[a] / width), 1.0, maximum_cells_per_axis);
        }
        if (counts[0] * counts[1] * counts[2] <= cell_budget) {
            break;
        }
        width *= 1.25;
    }
    if (std::max({counts[0], counts[1], counts[2]}) < 4.0) {
        return false;  // the window would cover the whole grid
    }
    for (std::size_t a = 0; a < 3; ++a) {
        cells_[a] = static_cast<std::uint32_t>(counts[a]);
        cells_per_length_[a] = counts[a] / length_[a];
    }
    periodic_ = domain.periodic;

    const std::size_t cell_count = static_cast<std::size_t>(cells_[0]) * cells_[1] * cells_[2];
    polled_assign(head_, cell_count, none);
    polled_assign(next_, n, none);
    polled_assign(previous_, n, none);
    polled_assign(cell_, n, none);
    polled_assign(unfiled_slot_, n, none);
    unfiled_.clear();
    // Sweeps may unfile spheres (a NaN move in a periodic box) without allocating.
    unfiled_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        poller.tick();
        const auto index = static_cast<std::uint32_t>(i);
        const std::uint32_t cell = cell_of(positions[i]);
        if (cell == none) {
            unfiled_slot_[i] = static_cast<std::uint32_t>(unfiled_.size());
            unfiled_.push_back(index);
        } else {
            link(index, cell);
        }
    }
    active_ = true;
    return true;
}

std::uint32_t MetropolisCellList::cell_of(const Vector3d& position) const {
    if (!covers(position)) {
        return none;
    }
    return (cell_coordinate(0, position.x) * cells_[1] + cell_coordinate(1, position.y)) * cells_[2] +
           cell_coordinate(2, position.z);
}

void MetropolisCellList::link(std::uint32_t index, std::uint32_t cell) {
    const std::uint32_t first = head_[cell];
    next_[index] = first;
    previous_[index] = none;
    if (first != none) {
        previous_[first] = index;
    }
    head_[cell] = index;
    cell_[index] = cell;
}

void MetropolisCellList::unlink(std::uint32_t index) {
    const std::uint32_t before = previous_[index];
    const std::uint32_t after = next_[index];
    if (before != none) {
        next_[before] = after;
    } else {
        head_[cell_[index]] = after;
    }
    if (after != none) {
        previous_[after] = before;
    }
    cell_[index] = none;
}

void MetropolisCellList::move(std::size_t i, const Vector3d& position) {
    const auto index = static_cast<std::uint32_t>(i);
    const std::uint32_t cell = cell_of(position);
    const std::uint32_t old_cell = cell_[index];
    if (cell == old_cell) {
        return;
    }
    if (old_cell == none) {
        // Swap-remove from the side list.
        const std::uint32_t slot = unfiled_slot_[index];
        const std::uint32_t last = unfiled_.back();
        unfiled_[slot] = last;
        unfiled_slot_[last] = slot;
        unfiled_.pop_back();
        unfiled_slot_[index] = none;
    } else {
        unlink(index);
    }
    if (cell == none) {
        unfiled_slot_[index] = static_cast<std::uint32_t>(unfiled_.size());
        unfiled_.push_back(index);
    } else {
        link(index, cell);
    }
}
