/*
 * Converts a Python object to a double by a direct read first, then, where conversion is allowed,
 * by one retry through float(). An ordinary failure leaves load_double as false with no Python
 * error pending, and cast_double turns that false into an exception.
 */
#include "units/python_double.hpp"

#include <string>

namespace py = pybind11;

namespace {

// A failed conversion's error is the conversion's to report, unless it is not
// an Exception at all (KeyboardInterrupt, SystemExit): that one is the caller's.
void clear_conversion_error() {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) {
        throw py::error_already_set();
    }
    PyErr_Clear();
}

}  // namespace

bool load_double(const py::handle& value, bool convert, double& converted) {
    PyObject* const source = value.ptr();
    if (!convert && !PyFloat_Check(source) && !PyLong_Check(source)) {
        return false;
    }
    const double number = PyFloat_AsDouble(source);
    // -1.0 is also a valid result, so only a pending error marks failure: a float of -1.0 is
    // stored below.
    if (number == -1.0 && PyErr_Occurred() != nullptr) {
        clear_conversion_error();
        // A str has no number slots, so "1.5" stops here although float() would parse it.
        if (!convert || PyNumber_Check(source) == 0) {
            return false;
        }
        const auto as_float = py::reinterpret_steal<py::object>(PyNumber_Float(source));
        if (!as_float) {
            clear_conversion_error();
            return false;
        }
        // The retry gets a float and no conversion, so it cannot recurse again.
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
