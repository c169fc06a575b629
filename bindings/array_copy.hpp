#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include <pybind11/numpy.h>

#include "runtime/interrupt_check.hpp"

// out[k] = convert(values[k]) for every k < values.size() as the call began, in
// slices with an interrupt check between them: a result of gigabytes takes
// seconds to copy into fresh pages. The check runs Python code, so the caller
// marks what `values` belongs to (RunningCallScope) when a handler could grow it;
// the length is taken once, since `out` was sized with it.
template <typename In, typename Out, typename Convert>
void copy_in_slices(const std::vector<In>& values, Out* out, Convert convert) {
    constexpr std::size_t slice = std::size_t{1} << 18;
    const std::size_t size = values.size();
    for (std::size_t first = 0; first < size; first += slice) {
        const std::size_t last = std::min(size, first + slice);
        for (std::size_t k = first; k < last; ++k) {
            out[k] = convert(values[k]);
        }
        poll_interrupt();
    }
}

// A new one-dimensional array holding a copy of values.
template <typename T>
pybind11::array_t<T> copy_to_array(const std::vector<T>& values) {
    pybind11::array_t<T> array(static_cast<pybind11::ssize_t>(values.size()));
    copy_in_slices(values, array.mutable_data(), [](T value) { return value; });
    return array;
}
