#pragma once

#include <cstddef>
#include <stdexcept>
#include <vector>

#include <pybind11/numpy.h>

#include "geometry/vector3d.hpp"
#include "runtime/interrupt_check.hpp"

// Copies of native vectors into new NumPy arrays, in the polled slices of
// for_each_polled_slice: the caller keeps the source as long as it was when
// the copy began, since a poll runs Python code.

// out[k] = convert(values[k]) for every k < values.size().
template <typename In, typename Out, typename Convert>
void copy_in_slices(const std::vector<In>& values, Out* out, Convert convert) {
    const In* in = values.data();
    for_each_polled_slice(values.size(), [&](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k) {
            out[k] = convert(in[k]);
        }
    });
}

// A new one-dimensional array holding a copy of values.
template <typename T>
pybind11::array_t<T> copy_to_array(const std::vector<T>& values) {
    pybind11::array_t<T> array(static_cast<pybind11::ssize_t>(values.size()));
    copy_in_slices(values, array.mutable_data(), [](T value) { return value; });
    return array;
}

// A new (N, 3) array, one row (x, y, z) per point.
inline pybind11::array_t<double> copy_to_array(const std::vector<Vector3d>& points) {
    pybind11::array_t<double> array({static_cast<pybind11::ssize_t>(points.size()), pybind11::ssize_t{3}});
    double* out = array.mutable_data();
    const Vector3d* in = points.data();
    for_each_polled_slice(points.size(), [&](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k) {
            out[3 * k] = in[k].x;
            out[3 * k + 1] = in[k].y;
            out[3 * k + 2] = in[k].z;
        }
    });
    return array;
}

// A new (planes, rows, columns) array of a tensor whose rows all have one
// length, copied a row at a time.
inline pybind11::array_t<double> copy_to_array(const std::vector<std::vector<std::vector<double>>>& tensor) {
    const std::size_t planes = tensor.size();
    const std::size_t rows = planes == 0 ? 0 : tensor[0].size();
    const std::size_t columns = rows == 0 ? 0 : tensor[0][0].size();
    for (const auto& plane : tensor) {
        if (plane.size() != rows) {
            throw std::runtime_error(
                "vector_vector_vector_double_to_numpy_plane_row_views: non rectangular tensor (rows differ).");
        }
        for (const auto& row : plane) {
            if (row.size() != columns) {
                throw std::runtime_error(
                    "vector_vector_vector_double_to_numpy_plane_row_views: non rectangular tensor (columns differ).");
            }
        }
    }
    pybind11::array_t<double> array({static_cast<pybind11::ssize_t>(planes), static_cast<pybind11::ssize_t>(rows),
                                     static_cast<pybind11::ssize_t>(columns)});
    double* row = array.mutable_data();
    for (const auto& plane : tensor) {
        for (const std::vector<double>& values : plane) {
            copy_in_slices(values, row, [](double value) { return value; });
            row += columns;
        }
    }
    return array;
}
