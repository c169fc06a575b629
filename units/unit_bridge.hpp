#pragma once

#include <string>
#include <vector>

#include <pybind11/pybind11.h>

// Conversions between pint quantities, NumPy arrays and SI doubles. Python
// errors raised inside (pint, NumPy, the package's registry module) propagate
// unchanged as pybind11::error_already_set.
namespace py = pybind11;

// The conversions of lengths take the argument's name for the refusal of
// complex magnitudes below.
py::object get_unit_registry();
double length_to_meters(const py::handle& obj, const std::string& name);
// The checks and the conversion of length_to_meters, up to the magnitude itself,
// for callers that must look at it before it becomes a double.
py::object length_magnitude_in_meters(const py::handle& obj);
double quantity_to_meters(const py::handle& obj, const std::string& name);
std::vector<double> quantity_array_to_meters(const py::handle& obj, const std::string& name);
std::vector<double> array_to_vector(const py::handle& obj);
std::vector<double> quantity_iterable_to_vector(const py::handle& obj, const py::handle& unit,
                                                const std::string& name);

// Complex magnitudes are refused whatever their imaginary parts: NumPy would turn
// them into doubles by dropping those parts with no more than a ComplexWarning.
// TypeError "<name> must be a real length, not a complex one." for a Python
// complex or a NumPy value of a complex dtype.
void require_real_length(const py::handle& magnitude, const std::string& name);
// TypeError "<name> must be real lengths, not complex ones." for magnitudes that
// NumPy reads as complex: an array, a sequence or one value.
void require_real_lengths(const py::handle& magnitudes, const std::string& name);
py::object meters_to_quantity(const py::handle& registry, double value);
py::object quantity_registry(const py::handle& obj);
