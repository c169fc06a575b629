#include "units/real_values.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <pybind11/numpy.h>

namespace py = pybind11;

namespace {

// Python's own numbers; NumPy's float64 is a float and its integers are not
// complex. NumPy's complex types derive from complex, so only the exact type is
// plainly Python's.
bool is_python_number(PyObject* value) {
    return PyFloat_Check(value) || PyLong_Check(value) || PyComplex_CheckExact(value);
}

// A failed conversion's error is the conversion's to report, unless it is not
// an Exception at all (KeyboardInterrupt, SystemExit): that one is the caller's.
void clear_conversion_error() {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) {
        throw py::error_already_set();
    }
    PyErr_Clear();
}

// NumPy's largest number of dimensions: a value nested deeper is no array, and
// NumPy's conversion says so.
constexpr std::size_t deepest_nesting = 64;

}  // namespace

// The containers being looked into, so that one holding itself is looked into
// once and the look ends, whatever the value holds.
class ComplexLook::Descent {
public:
    Descent(std::vector<PyObject*>& path, PyObject* container) : path_(path) {
        entered_ = path.size() < deepest_nesting && std::ranges::find(path, container) == path.end();
        if (entered_) {
            path.push_back(container);
        }
    }
    ~Descent() {
        if (entered_) {
            path_.pop_back();
        }
    }
    Descent(const Descent&) = delete;
    Descent& operator=(const Descent&) = delete;

    bool entered() const { return entered_; }

private:
    std::vector<PyObject*>& path_;
    bool entered_ = false;
};

const py::object& ComplexLook::numpy() {
    if (!numpy_) {
        numpy_ = py::module_::import("numpy");
    }
    return numpy_;
}

// By the value's own type, so that nothing the value does can answer for it.
bool ComplexLook::is_numpy_complex(const py::handle& value) {
    if (is_python_number(value.ptr())) {
        return false;
    }
    if (!complexfloating_) {
        complexfloating_ = numpy().attr("complexfloating");
    }
    return PyType_IsSubtype(Py_TYPE(value.ptr()), reinterpret_cast<PyTypeObject*>(complexfloating_.ptr())) != 0;
}

// What a 0-d object array holds; no object for anything else.
py::object ComplexLook::held_item(const py::handle& value) {
    if (!py::isinstance<py::array>(value)) {
        return {};
    }
    const auto array = py::reinterpret_borrow<py::array>(value);
    if (array.ndim() != 0 || array.dtype().kind() != 'O') {
        return {};
    }
    return py::reinterpret_borrow<py::object>(*static_cast<PyObject* const*>(array.data()));
}

py::object ComplexLook::number(const py::handle& value) {
    if (is_python_number(value.ptr())) {
        return py::reinterpret_borrow<py::object>(value);
    }
    py::object inner = py::reinterpret_borrow<py::object>(value);
    for (std::size_t depth = 0; depth <= deepest_nesting; ++depth) {
        if (is_numpy_complex(inner)) {
            found_ = true;
            return inner.attr("real");
        }
        py::object item = held_item(inner);
        if (!item) {
            return py::reinterpret_borrow<py::object>(value);
        }
        inner = std::move(item);
    }
    return py::reinterpret_borrow<py::object>(value);
}

py::object ComplexLook::array(const py::handle& value) { return array_parts(value, true); }

// Only the value itself is made an array: what lists and object arrays hold is
// left to NumPy's conversion, which makes it an array in its turn.
py::object ComplexLook::array_parts(const py::handle& value, bool top) {
    if (is_python_number(value.ptr())) {
        return py::reinterpret_borrow<py::object>(value);
    }
    if (is_numpy_complex(value)) {
        found_ = true;
        return value.attr("real");
    }
    if (py::isinstance<py::array>(value)) {
        const char kind = py::reinterpret_borrow<py::array>(value).dtype().kind();
        if (kind == 'c') {
            found_ = true;
            return value.attr("real");
        }
        return kind == 'O' ? object_array_parts(value) : py::reinterpret_borrow<py::object>(value);
    }
    if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
        return sequence_parts(value);
    }
    if (!top) {
        return py::reinterpret_borrow<py::object>(value);
    }
    return array_parts(numpy().attr("asarray")(value), false);
}

// A plain object array of the same shape, for a subclass too: the float64
// conversion that follows reads only the elements.
py::object ComplexLook::object_array_parts(const py::handle& array) {
    const Descent descent(path_, array.ptr());
    if (!descent.entered()) {
        return py::reinterpret_borrow<py::object>(array);
    }
    const py::object base = numpy().attr("asarray")(array);
    const auto flat = py::reinterpret_borrow<py::array>(base.attr("ravel")());
    PyObject* const* const items = static_cast<PyObject* const*>(flat.data());
    py::object replaced;
    for (py::ssize_t k = 0; k < flat.size(); ++k) {
        if (items[k] == nullptr) {
            continue;
        }
        py::object part = array_parts(items[k], false);
        if (part.ptr() == items[k]) {
            continue;
        }
        if (!replaced) {
            replaced = flat.attr("copy")();
        }
        // Written into the slot, as NumPy's own setitem would broadcast an array.
        PyObject** const slot = static_cast<PyObject**>(py::reinterpret_borrow<py::array>(replaced).mutable_data()) + k;
        Py_XSETREF(*slot, part.release().ptr());
    }
    if (!replaced) {
        return py::reinterpret_borrow<py::object>(array);
    }
    return replaced.attr("reshape")(base.attr("shape"));
}

py::object ComplexLook::sequence_parts(const py::handle& sequence) {
    const Descent descent(path_, sequence.ptr());
    if (!descent.entered()) {
        return py::reinterpret_borrow<py::object>(sequence);
    }
    PyObject* const items = sequence.ptr();
    py::list replaced;
    bool changed = false;
    for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(items); ++k) {
        const auto item = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(items, k));
        py::object part = array_parts(item, false);
        if (!changed && part.ptr() != item.ptr()) {
            changed = true;
            for (Py_ssize_t before = 0; before < k; ++before) {
                replaced.append(PySequence_Fast_GET_ITEM(items, before));
            }
        }
        if (changed) {
            replaced.append(part);
        }
    }
    return changed ? py::object(replaced) : py::reinterpret_borrow<py::object>(sequence);
}

bool load_double(const py::handle& value, bool convert, double& converted) {
    PyObject* const source = value.ptr();
    if (!convert && !PyFloat_Check(source) && !PyLong_Check(source)) {
        return false;
    }
    const double number = PyFloat_AsDouble(source);
    if (number == -1.0 && PyErr_Occurred() != nullptr) {
        clear_conversion_error();
        if (!convert || PyNumber_Check(source) == 0) {
            return false;
        }
        const auto as_float = py::reinterpret_steal<py::object>(PyNumber_Float(source));
        if (!as_float) {
            clear_conversion_error();
            return false;
        }
        return load_double(as_float, false, converted);
    }
    converted = number;
    return true;
}

double cast_double(const py::handle& value) {
    double converted = 0.0;
    if (!load_double(value, true, converted)) {
        const std::string type = py::str(py::type::handle_of(value)).cast<std::string>();
#if defined(PYBIND11_DETAILED_ERROR_MESSAGES)
        throw py::cast_error("Unable to cast Python instance of type " + type + " to C++ type 'double'");
#else
        throw py::cast_error("Unable to cast Python instance of type " + type +
                             " to C++ type '?' (#define PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug mode "
                             "for details)");
#endif
    }
    return converted;
}
