#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "units/unit_bridge.hpp"

// A float argument, or a sequence of floats, that may not be a NumPy complex
// value. The binding library's own conversion would take such a value through its
// real part with no more than a ComplexWarning. The caster below accepts what the
// library's caster of T accepts, under the same signature; a NumPy complex value
// it converts through its real part and marks, so that the binding can refuse it
// by the argument's name before it uses the value.
template <typename T>
struct RealArgument {
    T value{};
    bool complex = false;

    // TypeError "<name> must be a real number, not a complex one.", or "<name>
    // must be real numbers, not complex ones." for a sequence.
    T& get(const std::string& name) {
        if (complex) {
            if constexpr (std::is_same_v<T, double>) {
                throw pybind11::type_error(name + " must be a real number, not a complex one.");
            } else {
                throw pybind11::type_error(name + " must be real numbers, not complex ones.");
            }
        }
        return value;
    }
};

namespace pybind11::detail {

template <typename T>
struct type_caster<RealArgument<T>> {
    PYBIND11_TYPE_CASTER(RealArgument<T>, make_caster<T>::name);

    bool load(handle source, bool convert) {
        value.complex = is_numpy_complex(source);
        make_caster<T> inner;
        if (value.complex) {
            // Taking the real part is a conversion.
            if (!convert || !inner.load(source.attr("real"), convert)) {
                return false;
            }
        } else if (!inner.load(source, convert)) {
            return false;
        }
        value.value = cast_op<T&&>(std::move(inner));
        return true;
    }
};

}  // namespace pybind11::detail
