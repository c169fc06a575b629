#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "units/unit_bridge.hpp"

// A float argument, or a sequence of floats, loaded by the binding library's own
// caster of T, under the same signature, inside a ComplexWarningCatch: a value that
// the library would take through its real part, with no more than a ComplexWarning,
// is marked for the call's ComplexRefusal instead.
template <typename T>
struct RealArgument {
    T value{};
    bool complex = false;

    // The converted value; one that dropped an imaginary part is noted in `refusal`
    // under the argument's name.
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
        ComplexWarningCatch catching(source);
        make_caster<T> inner;
        if (!inner.load(source, convert)) {
            return false;
        }
        value.complex = catching.finish();
        value.value = cast_op<T&&>(std::move(inner));
        return true;
    }
};

}  // namespace pybind11::detail
