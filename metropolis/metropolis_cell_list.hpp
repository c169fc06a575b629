#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/mc_domain.hpp"
#include "geometry/vector3d.hpp"

// Spheres filed into cells at least one largest contact distance wide, so that
// any sphere a moved sphere can overlap lies in the 27 cells around it. Cells
// are doubly linked lists held in arrays sized by `build`; moving a sphere
// relinks it and allocates nothing.
//
// Spheres whose centre lies outside [0, L] on some axis (a periodic start that
// was never wrapped, a NaN) are not filed; they sit on a side list that every
// query tests, so the answer never depends on where such a sphere would fall.
class MetropolisCellList {
public:
    // False keeps every query on the caller's scan of all spheres.
    bool enabled = true;

    // Sizes the arrays for this box and these spheres and files them. Returns
    // whether queries may use the cells; false when they cannot help (few
    // spheres, too few cells) or the box or radii give no safe cell size.
    bool build(const MCDomain& domain, const std::vector<Vector3d>& positions, const std::vector<double>& radii);

    bool active() const { return active_; }
    std::size_t unfiled_count() const { return unfiled_.size(); }

    // Whether a query at `position` can be answered from the cells.
    bool covers(const Vector3d& position) const {
        return position.x >= 0.0 && position.x <= length_[0] && position.y >= 0.0 && position.y <= length_[1] &&
               position.z >= 0.0 && position.z <= length_[2];
    }

    // Refiles sphere `index` after its centre moved to `position`.
    void move(std::size_t index, const Vector3d& position);

    // True at the first sphere k != exclude of the window around `position`
    // (or of the side list) for which overlaps(k) is true. `position` must be
    // covered.
    template <class Overlaps>
    bool any_near(const Vector3d& position, std::size_t exclude, Overlaps&& overlaps) const {
        std::array<std::uint32_t, 3> wx{};
        std::array<std::uint32_t, 3> wy{};
        std::array<std::uint32_t, 3> wz{};
        const std::size_t count_x = window(0, cell_coordinate(0, position.x), wx);
        const std::size_t count_y = window(1, cell_coordinate(1, position.y), wy);
        const std::size_t count_z = window(2, cell_coordinate(2, position.z), wz);
        for (std::size_t a = 0; a < count_x; ++a) {
            for (std::size_t b = 0; b < count_y; ++b) {
                const std::size_t row = (static_cast<std::size_t>(wx[a]) * cells_[1] + wy[b]) * cells_[2];
                for (std::size_t c = 0; c < count_z; ++c) {
                    for (std::uint32_t k = head_[row + wz[c]]; k != none; k = next_[k]) {
                        if (k != exclude && overlaps(static_cast<std::size_t>(k))) {
                            return true;
                        }
                    }
                }
            }
        }
        for (const std::uint32_t k : unfiled_) {
            if (k != exclude && overlaps(static_cast<std::size_t>(k))) {
                return true;
            }
        }
        return false;
    }

private:
    static constexpr std::uint32_t none = 0xffffffffu;

    std::uint32_t cell_coordinate(std::size_t axis, double coordinate) const {
        // The product of a covered coordinate lies in [0, cells] up to rounding;
        // the top face belongs to the last cell.
        const auto c = static_cast<std::uint32_t>(coordinate * cells_per_length_[axis]);
        return c < cells_[axis] ? c : cells_[axis] - 1;
    }

    // The distinct cell coordinates next to and at c along one axis: wrapped
    // when periodic, cut at the walls otherwise.
    std::size_t window(std::size_t axis, std::uint32_t c, std::array<std::uint32_t, 3>& out) const {
        const std::uint32_t n = cells_[axis];
        if (periodic_ && n <= 3) {
            for (std::uint32_t i = 0; i < n; ++i) {
                out[i] = i;
            }
            return n;
        }
        std::size_t count = 0;
        if (c > 0) {
            out[count++] = c - 1;
        } else if (periodic_) {
            out[count++] = n - 1;
        }
        out[count++] = c;
        if (c + 1 < n) {
            out[count++] = c + 1;
        } else if (periodic_) {
            out[count++] = 0;
        }
        return count;
    }

    std::uint32_t cell_of(const Vector3d& position) const;
    void link(std::uint32_t index, std::uint32_t cell);
    void unlink(std::uint32_t index);

    bool active_ = false;
    bool periodic_ = false;
    std::array<double, 3> length_{};
    std::array<double, 3> cells_per_length_{};
    std::array<std::uint32_t, 3> cells_{};
    std::vector<std::uint32_t> head_;  // per cell, its first sphere or `none`
    std::vector<std::uint32_t> next_;  // per sphere
    std::vector<std::uint32_t> previous_;
    std::vector<std::uint32_t> cell_;  // per sphere, its cell or `none` when unfiled
    std::vector<std::uint32_t> unfiled_;
    std::vector<std::uint32_t> unfiled_slot_;  // per sphere, its place in unfiled_
};
