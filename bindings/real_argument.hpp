#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "units/unit_bridge.hpp"

// A float argument, or a sequence of floats, whose NumPy complex values take the
// units bridge's ComplexRefusal. The binding library's own conversion would take
// such a value through its real part with no more than a ComplexWarning. The
// caster below accepts what the library's caster of T accepts, under the same
// signature; a NumPy complex value it converts through its real part and marks.
template <typename T>
struct RealArgument {
    T value{};
    bool complex = false;

    // The converted value; a NumPy complex one is noted in `refusal` under the
    // argument's name.
    T& get(ComplexRefusal& refusal, const std::string& name) {
        if (complex) {
            refusal.note(std::is_same_v<T, double> ? real_number_refusal(name) : real_numbers_refusal(name));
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
