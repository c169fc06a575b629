#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "units/complex_look.hpp"
#include "units/python_double.hpp"
#include "units/unit_bridge.hpp"

// A float argument, or a sequence of floats, loaded by the binding library's rules
// for T, under the same signature, with the real part in place of each NumPy
// complex value (see ComplexLook::number, per element for a sequence): such a
// value is marked for the call's ComplexRefusal instead of converted with no more
// than a ComplexWarning. A KeyboardInterrupt raised while a value converts
// propagates (see load_double).
template <typename T>
struct RealArgument {
    T value{};
    bool complex = false;

    // The converted value; one that held a NumPy complex value is noted in
    // `refusal` under the argument's name.
    T& get(ComplexRefusal& refusal, const std::string& name) {
        if (complex) {
            refusal.note(std::is_same_v<T, double> ? real_number_refusal(name) : real_numbers_refusal(name));
        }
        return value;
    }
};

namespace pybind11::detail {

template <>
struct type_caster<RealArgument<double>> {
    PYBIND11_TYPE_CASTER(RealArgument<double>, make_caster<double>::name);

    bool load(handle source, bool convert) {
        ComplexLook look;
        if (!load_double(look.number(source), convert, value.value)) {
            return false;
        }
        value.complex = look.found();
        return true;
    }
};

// The elements go as the library's own list caster takes them: any sequence but
// a string, or with conversion a generator, set or view made a tuple first.
template <>
struct type_caster<RealArgument<std::vector<double>>> {
    PYBIND11_TYPE_CASTER(RealArgument<std::vector<double>>, make_caster<std::vector<double>>::name);

    bool load(handle source, bool convert) {
        if (!object_is_convertible_to_std_vector(source)) {
            return false;
        }
        object elements = reinterpret_borrow<object>(source);
        if (!isinstance<sequence>(source)) {
            if (!convert) {
                return false;
            }
            elements = tuple(reinterpret_borrow<iterable>(source));
        }
        value.value.clear();
        value.value.reserve(reinterpret_borrow<sequence>(elements).size());
        ComplexLook look;
        const auto add = [&](const handle element) {
            double number = 0.0;
            // A float holds its value as it is.
            if (PyFloat_CheckExact(element.ptr())) {
                number = PyFloat_AS_DOUBLE(element.ptr());
            } else if (!load_double(look.number(element), convert, number)) {
                return false;
            }
            value.value.push_back(number);
            return true;
        };
        // A list or tuple by its items, as its own iterator reads them: the length
        // is read anew at each step, since a __float__ may change the list.
        PyObject* const items = elements.ptr();
        if (PyList_CheckExact(items) || PyTuple_CheckExact(items)) {
            for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(items); ++k) {
                if (!add(reinterpret_borrow<object>(PySequence_Fast_GET_ITEM(items, k)))) {
                    return false;
                }
            }
        } else {
            for (const handle element : elements) {
                if (!add(element)) {
                    return false;
                }
            }
        }
        value.complex = look.found();
        return true;
    }
};

}  // namespace pybind11::detail
