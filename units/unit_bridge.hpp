#pragma once

#include <string>
#include <vector>

#include <pybind11/pybind11.h>

// Conversions between pint quantities, NumPy arrays and SI doubles. Python
// errors raised inside (pint, NumPy, the package's registry module) propagate
// unchanged as pybind11::error_already_set.
namespace py = pybind11;

// Python's hasattr(): only an AttributeError means "absent"; any other error
// raised while looking the attribute up propagates (pybind11's hasattr would
// swallow it).
bool has_attribute(const py::handle& obj, const char* name);

// The conversions below take the argument's name for their refusal of NumPy
// complex values (see is_numpy_complex).
py::object get_unit_registry();
double length_to_meters(const py::handle& obj, const std::string& name);
// The checks and the conversion of length_to_meters, up to the magnitude itself,
// for callers that must look at it before it becomes a double.
py::object length_magnitude_in_meters(const py::handle& obj);
// A length's magnitude through the binding library's double conversion, whose
// cast error (RuntimeError) propagates; a NumPy complex one is refused first.
double length_magnitude_to_double(const py::handle& magnitude, const std::string& name);
double quantity_to_meters(const py::handle& obj, const std::string& name);
std::vector<double> quantity_array_to_meters(const py::handle& obj, const std::string& name);
std::vector<double> array_to_vector(const py::handle& obj);
std::vector<double> quantity_iterable_to_vector(const py::handle& obj, const py::handle& unit,
                                                const std::string& name);

// A NumPy array or scalar of a complex dtype. NumPy turns such a value into a
// double by dropping its imaginary part, with no more than a ComplexWarning, so
// the conversions refuse it whatever that part is. Nothing else counts: a Python
// complex already fails the number protocol with an error of its own, and an
// object whose dtype is not NumPy's goes on to the conversion.
bool is_numpy_complex(const py::handle& value);

// TypeError "<name> must be a real number, not a complex one." for a NumPy
// complex value where a plain number is expected.
void require_real_number(const py::handle& value, const std::string& name);

// For the packing module's own lengths, which refuse a Python complex too:
// TypeError "<name> must be a real length, not a complex one." for a Python
// complex or a NumPy complex value.
void require_real_length(const py::handle& magnitude, const std::string& name);
// TypeError "<name> must be real lengths, not complex ones." for magnitudes that
// NumPy reads as complex: an array, a sequence or one value.
void require_real_lengths(const py::handle& magnitudes, const std::string& name);
py::object meters_to_quantity(const py::handle& registry, double value);
py::object quantity_registry(const py::handle& obj);
