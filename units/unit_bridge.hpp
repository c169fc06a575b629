#pragma once

#include <vector>

#include <pybind11/pybind11.h>

// Conversions between pint quantities, NumPy arrays and SI doubles. Python
// errors raised inside (pint, NumPy, the package's registry module) propagate
// unchanged as pybind11::error_already_set.
namespace py = pybind11;

py::object get_unit_registry();
double length_to_meters(const py::handle& obj);
// The checks and the conversion of length_to_meters, up to the magnitude itself,
// for callers that must look at it before it becomes a double.
py::object length_magnitude_in_meters(const py::handle& obj);
double quantity_to_meters(const py::handle& obj);
std::vector<double> quantity_array_to_meters(const py::handle& obj);
std::vector<double> array_to_vector(const py::handle& obj);
std::vector<double> quantity_iterable_to_vector(const py::handle& obj, const py::handle& unit);
py::object meters_to_quantity(const py::handle& registry, double value);
py::object quantity_registry(const py::handle& obj);
