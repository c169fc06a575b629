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

// NumPy turns a value of a complex dtype into a double by dropping its imaginary
// part, with no more than a ComplexWarning. The conversions below take such a
// value through its real part instead, without the warning, and note it in the
// call's ComplexRefusal; the call raises the refusal once its own tests have
// passed, right before its result takes effect. So the refusal replaces only
// what would have been a silent truncation, and a call with another fault still
// reports that fault. The conversions take the argument's name for the refusal.
class ComplexRefusal {
public:
    // `value` itself, or its real part if it is a NumPy complex value, in which
    // case `message` is noted; the first note is the one raised.
    py::object real_part(const py::handle& value, const std::string& message);
    void note(const std::string& message);
    // TypeError with the first noted message; nothing when none was noted.
    void raise_if_noted() const;

private:
    std::string message_;
};

// A NumPy array or scalar of a complex dtype. Nothing else counts: a Python
// complex already fails the number protocol with an error of its own, and an
// object whose dtype is not NumPy's goes on to the conversion.
bool is_numpy_complex(const py::handle& value);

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
// A length's magnitude through the binding library's double conversion, whose
// cast error (RuntimeError) propagates.
double length_magnitude_to_double(const py::handle& magnitude, const std::string& name, ComplexRefusal& complex);
// A float taken as it is, anything else through Python's float() protocol, whose
// error propagates; a NumPy complex value goes through its real part and notes
// `refusal`.
double float_protocol_to_double(const py::handle& value, const std::string& refusal, ComplexRefusal& complex);
double quantity_to_meters(const py::handle& obj, const std::string& name, ComplexRefusal& complex);
std::vector<double> quantity_array_to_meters(const py::handle& obj, const std::string& name, ComplexRefusal& complex);
std::vector<double> array_to_vector(const py::handle& obj, ComplexRefusal& complex);
std::vector<double> quantity_iterable_to_vector(const py::handle& obj, const py::handle& unit, const std::string& name,
                                                ComplexRefusal& complex);

// For the packing module's own lengths, refused at their conversion, a Python
// complex too: TypeError real_length_refusal(name) for a Python complex or a
// NumPy complex value.
void require_real_length(const py::handle& magnitude, const std::string& name);
// TypeError real_lengths_refusal(name) for magnitudes that NumPy reads as
// complex: an array, a sequence or one value.
void require_real_lengths(const py::handle& magnitudes, const std::string& name);
py::object meters_to_quantity(const py::handle& registry, double value);
py::object quantity_registry(const py::handle& obj);
