#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/mc_domain.hpp"
#include "geometry/minimum_image.hpp"
#include "geometry/periodic_axis.hpp"
#include "geometry/vector3d.hpp"

// Minimum-image centre distances sqrt((dx*dx + dy*dy) + dz*dz) of one
// configuration in one box, equal bit for bit to those of the box's own
// minimum image (box_minimum_image in geometry/minimum_image.hpp). The centres
// are copied once into separate x, y and z arrays so that a row of pairs (i, j),
// (i, j + 1), .. runs as a straight, branch-free loop that the compiler
// vectorises; a block of a row holding a displacement beyond the division-free
// range is recomputed with the exact formula.
class PairDistanceRows {
public:
    // Pairs per block: the caller's buffers hold this many results.
    static constexpr std::size_t block_size = 256;

    PairDistanceRows(const std::vector<Vector3d>& centers, const MCDomain& box) : image_(box) {
        const std::size_t n = centers.size();
        x_.resize(n);
        y_.resize(n);
        z_.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            x_[k] = centers[k].x;
            y_[k] = centers[k].y;
            z_[k] = centers[k].z;
        }
    }

    // out[t] = finish(distance(i, first + t)) for t < count <= block_size.
    // finish must be a cheap, branch-free map of one double to one double.
    template <typename Finish>
    void row_block(std::size_t i, std::size_t first, std::size_t count, double* out, Finish finish) const {
        const double* const x = x_.data() + first;
        const double* const y = y_.data() + first;
        const double* const z = z_.data() + first;
        const double xi = x_[i];
        const double yi = y_[i];
        const double zi = z_[i];
        if (!image_.periodic()) {
            for (std::size_t t = 0; t < count; ++t) {
                out[t] = finish(length_of(x[t] - xi, y[t] - yi, z[t] - zi));
            }
            return;
        }
        // Local copies: out could alias the members, which would keep the loop scalar.
        const PeriodicAxis ax = image_.axis_x();
        const PeriodicAxis ay = image_.axis_y();
        const PeriodicAxis az = image_.axis_z();
        // Becomes 1 at a displacement outside the division-free range (NaN among
        // them). A double, as a select between doubles vectorises and an integer
        // reduction over a double comparison does not.
        double far = 0.0;
        for (std::size_t t = 0; t < count; ++t) {
            const double dx = x[t] - xi;
            const double dy = y[t] - yi;
            const double dz = z[t] - zi;
            far = ax.near(dx) ? far : 1.0;
            far = ay.near(dy) ? far : 1.0;
            far = az.near(dz) ? far : 1.0;
            out[t] = finish(length_of(ax.near_image(dx), ay.near_image(dy), az.near_image(dz)));
        }
        if (far != 0.0) {
            for (std::size_t t = 0; t < count; ++t) {
                out[t] = finish(distance(i, first + t));
            }
        }
    }

    // The distance of one pair, exact for every displacement.
    double distance(std::size_t i, std::size_t j) const {
        return std::sqrt(image_.distance_squared(Vector3d{x_[j], y_[j], z_[j]}, Vector3d{x_[i], y_[i], z_[i]}));
    }

private:
    static double length_of(double dx, double dy, double dz) { return std::sqrt(squared_length(dx, dy, dz)); }

    MinimumImage image_;
    std::vector<double> x_;
    std::vector<double> y_;
    std::vector<double> z_;
};
