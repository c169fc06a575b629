#pragma once

#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "units/complex_look.hpp"

// Conversions between pint quantities, NumPy arrays and SI doubles. Python
// errors raised inside (pint, NumPy, the package's registry module) propagate
// unchanged as pybind11::error_already_set.
namespace py = pybind11;

// Python's hasattr(): only an AttributeError means "absent"; any other error
// raised while looking the attribute up propagates (pybind11's hasattr would
// swallow it).
bool has_attribute(const py::handle& obj, const char* name);

// A complex value is refused where a conversion would drop its imaginary part
// (see ComplexLook): the call converts the real part, raises its own faults
// first, and raises the refusal right before its result takes effect. A value
// that the conversion refuses anyway (a Python complex, a complex 0-d array for
// float()) keeps that conversion's own error, raised where it is.
class ComplexRefusal {
public:
    // `value` as ComplexLook::number or ComplexLook::array gives it, with
    // `refusal` noted when it held a NumPy complex value.
    py::object number(const py::handle& value, const std::string& refusal);
    py::object array(const py::handle& value, const std::string& refusal);
    // The first note is the one raised.
    void note(const std::string& message);
    // TypeError with the first noted message; nothing when none was noted.
    void raise_if_noted() const;

private:
    std::string message_;

    py::object looked_at(const py::handle& value, const std::string& refusal,
                         py::object (ComplexLook::*part)(const py::handle&));
};

// The refusals, one wording for all arguments.
std::string real_length_refusal(const std::string& name);   // "<name> must be a real length, not a complex one."
std::string real_lengths_refusal(const std::string& name);  // "<name> must be real lengths, not complex ones."
std::string real_number_refusal(const std::string& name);   // "<name> must be a real number, not a complex one."
std::string real_numbers_refusal(const std::string& name);  // "<name> must be real numbers, not complex ones."

py::object get_unit_registry();
double length_to_meters(const py::handle& obj, const std::string& name, ComplexRefusal& complex);
// The checks and the conversion of length_to_meters, up to the magnitude itself,
// for callers that must look at it before it becomes a double.
py::object length_magnitude_in_meters(const py::handle& obj);
// A length's magnitude in the given unit object (no type test, so a plain number fails
// with the host's AttributeError), through the binding library's double conversion
// (cast_double), whose cast error (RuntimeError) propagates.
double length_in_unit(const py::handle& length, const py::handle& unit, const std::string& name,
                      ComplexRefusal& complex);
// A float taken as it is, anything else through Python's float() protocol, whose
// error propagates.
double float_protocol_to_double(const py::handle& value, const std::string& refusal, ComplexRefusal& complex);
double quantity_to_meters(const py::handle& obj, const std::string& name, ComplexRefusal& complex);
std::vector<double> quantity_array_to_meters(const py::handle& obj, const std::string& name, ComplexRefusal& complex);
std::vector<double> array_to_vector(const py::handle& obj, ComplexRefusal& complex);
std::vector<double> quantity_iterable_to_vector(const py::handle& obj, const py::handle& unit, const std::string& name,
                                                ComplexRefusal& complex);

py::object meters_to_quantity(const py::handle& registry, double value);
py::object quantity_registry(const py::handle& obj);
