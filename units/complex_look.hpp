#pragma once

#include <vector>

#include <pybind11/pybind11.h>

// NumPy turns a complex value into a double by dropping its imaginary part, with
// no more than a ComplexWarning. A conversion that must not lose it hands the
// value to a look first, which decides by the types alone whether it holds a
// NumPy complex value, and gives back what the numeric step is to convert: the
// value with each NumPy complex value replaced by its real part, so that no
// warning is raised and the call can go on to its own checks before it refuses
// the value.
//
// What the look gives back cannot change under the numeric step. A value whose
// conversion runs no Python code is given back as it is; any other is given back
// as a private copy of what the look saw, so a __float__, a garbage collection
// or another thread that meanwhile rewrites the caller's list or array changes
// nothing that is converted. Real parts are taken by NumPy's own base types,
// never through an attribute that a subclass may override.
//
// Only NumPy's complex values are looked for: a Python complex has no float
// conversion at all, and its conversion's own error stands. What another
// library's __float__ or __array__ does inside is not seen.
class ComplexLook {
public:
    // For a conversion to one double (float(), the binding library's double): a
    // NumPy complex scalar, or a 0-d object array holding one (nested to any
    // depth), gives its real part; anything else is returned as it is.
    pybind11::object number(const pybind11::handle& value);

    // For a conversion to a float64 array (numpy.asarray and the like): the
    // value walked as NumPy's conversion walks it (sequences, arrays,
    // array-likes, object arrays by their elements), with each NumPy complex
    // value and complex array replaced by its real part.
    pybind11::object array(const pybind11::handle& value);

    // Whether a NumPy complex value was found.
    bool found() const { return found_; }

private:
    class Descent;
    bool found_ = false;
    // NumPy and its base types, looked up for this look only.
    pybind11::object numpy_;
    std::vector<pybind11::object> types_;
    PyTypeObject* ndarray_ = nullptr;
    PyTypeObject* generic_ = nullptr;
    PyTypeObject* complexfloating_ = nullptr;
    // The last type met that is neither a NumPy complex type nor an array type,
    // held so that it stays that type.
    PyTypeObject* plain_type_ = nullptr;
    pybind11::object plain_type_holder_;
    // The containers being walked, each held by the frame that walks it.
    std::vector<PyObject*> path_;

    void look_up_numpy();
    bool is_numpy_complex(PyObject* value) const;
    bool is_array(PyObject* value) const;
    pybind11::object real_part(const pybind11::handle& value);
    pybind11::object plain_array(const pybind11::object& array) const;
    pybind11::object held_part(const pybind11::handle& value, bool as_element);
    pybind11::object base_attribute(PyTypeObject* type, const char* name) const;
    pybind11::object plain_doubles(const pybind11::handle& value) const;
    bool converts_alone(PyObject* value);
    bool element_converts_alone(PyObject* element) const;
    pybind11::object item_part(const pybind11::handle& value);
    pybind11::object array_part(const pybind11::object& array);
    pybind11::object object_array_part(const pybind11::object& array);
    pybind11::object sequence_part(pybind11::list items, const pybind11::handle& value);
    pybind11::object array_like(const pybind11::handle& value);
};
