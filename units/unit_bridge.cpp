#include "units/unit_bridge.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>

#include "units/complex_look.hpp"
#include "units/python_double.hpp"

namespace {

// float and int, subclasses included: bool is an int and NumPy's float64 a float.
bool is_plain_number(const py::handle& obj) { return PyFloat_Check(obj.ptr()) || PyLong_Check(obj.ptr()); }

// numpy.asarray(obj, numpy.float64).
py::array_t<double> float64_array(const py::handle& obj) {
    py::module_ numpy = py::module_::import("numpy");
    return py::reinterpret_borrow<py::array_t<double>>(numpy.attr("asarray")(obj, numpy.attr("float64")));
}

std::vector<double> one_dimensional_doubles(const py::array_t<double>& array, const char* message) {
    if (array.ndim() != 1) {
        throw py::value_error(message);
    }
    // unchecked<> follows the strides, so non-contiguous input is copied in index order.
    const auto view = array.unchecked<1>();
    std::vector<double> values(static_cast<std::size_t>(view.shape(0)));
    for (py::ssize_t k = 0; k < view.shape(0); ++k) {
        values[static_cast<std::size_t>(k)] = view(k);
    }
    return values;
}

// A float taken as it is, anything else through Python's float() protocol.
double float_protocol(const py::handle& value) {
    if (PyFloat_Check(value.ptr())) {
        return PyFloat_AS_DOUBLE(value.ptr());
    }
    return py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
}

py::object magnitude_in_registry_meters(const py::handle& obj) {
    py::object registry = get_unit_registry();
    py::object meter = registry.attr("meter");
    return obj.attr("to")(meter).attr("magnitude");
}

}  // namespace

bool has_attribute(const py::handle& obj, const char* name) {
    const int found = PyObject_HasAttrStringWithError(obj.ptr(), name);
    if (found < 0) {
        throw py::error_already_set();
    }
    return found == 1;
}

py::object ComplexRefusal::number(const py::handle& value, const std::string& refusal) {
    return looked_at(value, refusal, &ComplexLook::number);
}

py::object ComplexRefusal::array(const py::handle& value, const std::string& refusal) {
    return looked_at(value, refusal, &ComplexLook::array);
}

py::object ComplexRefusal::looked_at(const py::handle& value, const std::string& refusal,
                                     py::object (ComplexLook::*part)(const py::handle&)) {
    ComplexLook look;
    py::object real = (look.*part)(value);
    if (look.found()) {
        note(refusal);
    }
    return real;
}

void ComplexRefusal::note(const std::string& message) {
    if (message_.empty()) {
        message_ = message;
    }
}

void ComplexRefusal::raise_if_noted() const {
    if (!message_.empty()) {
        throw py::type_error(message_);
    }
}

std::string real_length_refusal(const std::string& name) { return name + " must be a real length, not a complex one."; }

std::string real_lengths_refusal(const std::string& name) { return name + " must be real lengths, not complex ones."; }

std::string real_number_refusal(const std::string& name) { return name + " must be a real number, not a complex one."; }

std::string real_numbers_refusal(const std::string& name) { return name + " must be real numbers, not complex ones."; }

py::object get_unit_registry() {
    py::gil_scoped_acquire gil;
    py::module_ module = py::module_::import("Korvane._unit_registry");
    if (!has_attribute(module, "get_ureg")) {
        throw std::runtime_error("Korvane._unit_registry.get_ureg not found.");
    }
    return module.attr("get_ureg")();
}

py::object length_magnitude_in_meters(const py::handle& obj) {
    if (is_plain_number(obj)) {
        throw py::type_error("length must be a pint.Quantity (numbers without units are not accepted)");
    }
    if (!has_attribute(obj, "to")) {
        throw py::type_error("length must be a pint.Quantity (must provide a .to method)");
    }
    py::object q = obj.attr("to")("meter");
    if (!has_attribute(q, "magnitude")) {
        throw py::type_error("length.to('meter') did not return an object with a magnitude attribute");
    }
    return q.attr("magnitude");
}

// The units are converted first, then the magnitude is looked at.

double length_to_meters(const py::handle& obj, const std::string& name, ComplexRefusal& complex) {
    const py::object magnitude = length_magnitude_in_meters(obj);
    return cast_double(complex.number(magnitude, real_length_refusal(name)));
}

double length_in_unit(const py::handle& length, const py::handle& unit, const std::string& name,
                      ComplexRefusal& complex) {
    const py::object magnitude = length.attr("to")(unit).attr("magnitude");
    return cast_double(complex.number(magnitude, real_length_refusal(name)));
}

double float_protocol_to_double(const py::handle& value, const std::string& refusal, ComplexRefusal& complex) {
    return float_protocol(complex.number(value, refusal));
}

double quantity_to_meters(const py::handle& obj, const std::string& name, ComplexRefusal& complex) {
    const py::object magnitude = magnitude_in_registry_meters(obj);
    return float_protocol(complex.number(magnitude, real_length_refusal(name)));
}

std::vector<double> quantity_array_to_meters(const py::handle& obj, const std::string& name, ComplexRefusal& complex) {
    const py::object magnitude = magnitude_in_registry_meters(obj);
    return one_dimensional_doubles(float64_array(complex.array(magnitude, real_lengths_refusal(name))),
                                   "radii must be a one dimensional quantity array.");
}

std::vector<double> array_to_vector(const py::handle& obj, ComplexRefusal& complex) {
    return one_dimensional_doubles(float64_array(complex.array(obj, real_numbers_refusal("number_fractions"))),
                                   "number_fractions must be a one dimensional array.");
}

std::vector<double> quantity_iterable_to_vector(const py::handle& obj, const py::handle& unit, const std::string& name,
                                                ComplexRefusal& complex) {
    if (!has_attribute(obj, "__iter__")) {
        throw py::type_error("expected an iterable of pint.Quantity objects");
    }
    std::vector<double> values;
    if (has_attribute(obj, "__len__")) {
        values.reserve(py::len(obj));
    }
    const std::string refusal = real_lengths_refusal(name);
    // Iterating a pybind11 iterator raises error_already_set when the iteration fails.
    for (py::handle element : py::iter(obj)) {
        if (is_plain_number(element)) {
            throw py::type_error("expected pint.Quantity elements (numbers without units are not accepted)");
        }
        if (!has_attribute(element, "to")) {
            throw py::type_error("expected pint.Quantity elements (missing .to method)");
        }
        py::object q = element.attr("to")(unit);
        if (!has_attribute(q, "magnitude")) {
            throw py::type_error("quantity.to(unit) did not return an object with a magnitude attribute");
        }
        values.push_back(cast_double(complex.number(q.attr("magnitude"), refusal)));
    }
    return values;
}

py::object meters_to_quantity(const py::handle& registry, double value) {
    return registry.attr("Quantity")(py::float_(value), "meter");
}

py::object quantity_registry(const py::handle& obj) {
    if (!has_attribute(obj, "_REGISTRY")) {
        throw py::type_error("length must be a pint.Quantity (missing _REGISTRY)");
    }
    return obj.attr("_REGISTRY");
}
