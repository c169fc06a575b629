#pragma once

#include <vector>

#include <pybind11/pybind11.h>

// NumPy turns a complex value into a double by dropping its imaginary part, with
// no more than a ComplexWarning. A conversion that must not lose it looks at the
// value's types before the numeric step, and converts the real part in place of
// each NumPy complex value it finds, so that no warning is raised and the call
// can go on to its own checks before it refuses the value.
//
// Only NumPy's complex values are looked for: a Python complex has no float
// conversion at all, and its conversion's own error stands. What another
// library's __float__ or __array__ does inside is not seen.
class ComplexLook {
public:
    // For a conversion to one double (float(), the binding library's double): a
    // NumPy complex scalar, or a 0-d object array holding one (nested too), is
    // replaced by its real part; anything else is returned as it is.
    pybind11::object number(const pybind11::handle& value);

    // For a conversion to a float64 array: a NumPy complex scalar, an array of
    // complex dtype, and the NumPy complex values held by object arrays, lists
    // and tuples (nested too) are replaced by their real parts. Any other object
    // is made an array once, and that array is looked at and returned, so its
    // own conversion runs only once.
    pybind11::object array(const pybind11::handle& value);

    // Whether a NumPy complex value was found.
    bool found() const { return found_; }

private:
    bool found_ = false;
    // Looked up at the first need, for this conversion only.
    pybind11::object numpy_;
    pybind11::object complexfloating_;
    class Descent;
    std::vector<PyObject*> path_;

    const pybind11::object& numpy();
    bool is_numpy_complex(const pybind11::handle& value);
    pybind11::object held_item(const pybind11::handle& value);
    pybind11::object array_parts(const pybind11::handle& value, bool top);
    pybind11::object object_array_parts(const pybind11::handle& array);
    pybind11::object sequence_parts(const pybind11::handle& sequence);
};

// The binding library's conversion of `value` to a double, with its rules (a
// float or an int always; with `convert`, whatever float()'s number protocol
// makes of the value), except that an exception that is not an Exception (a
// KeyboardInterrupt raised inside a __float__) propagates as
// pybind11::error_already_set instead of failing the conversion.
bool load_double(const pybind11::handle& value, bool convert, double& converted);

// load_double with conversion, or the binding library's cast error
// (pybind11::cast_error, a Python RuntimeError) when it fails.
double cast_double(const pybind11::handle& value);
