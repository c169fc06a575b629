#pragma once

#include <pybind11/pybind11.h>

// The binding library's conversion of `value` to a double, with its rules (a
// float or an int always; with `convert`, whatever float()'s number protocol
// makes of the value), except that an exception that is not an Exception (a
// KeyboardInterrupt raised inside a __float__) propagates as
// pybind11::error_already_set instead of failing the conversion.
bool load_double(const pybind11::handle& value, bool convert, double& converted);

// load_double with conversion, or the binding library's cast error
// (pybind11::cast_error, a Python RuntimeError) when it fails.
double cast_double(const pybind11::handle& value);
