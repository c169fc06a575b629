#include "units/unit_bridge.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <pybind11/numpy.h>

namespace {

// float and int, subclasses included: bool is an int and NumPy's float64 a float.
bool is_plain_number(const py::handle& obj) { return PyFloat_Check(obj.ptr()) || PyLong_Check(obj.ptr()); }

std::vector<double> one_dimensional_doubles(const py::handle& obj, const char* message) {
    py::module_ numpy = py::module_::import("numpy");
    py::object converted = numpy.attr("asarray")(obj, numpy.attr("float64"));
    auto array = py::reinterpret_borrow<py::array_t<double>>(converted);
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

// The state that the warnings hook shares with its catch: the thread that caught,
// and whether a ComplexWarning came from it.
struct ComplexWarningCatch::Caught {
    std::thread::id thread = std::this_thread::get_id();
    bool complex = false;
};

ComplexWarningCatch::ComplexWarningCatch() : caught_(std::make_shared<Caught>()) {
    py::module_ warnings = py::module_::import("warnings");
    py::object category = py::module_::import("numpy").attr("exceptions").attr("ComplexWarning");
    // "always" whatever the caller's filters say, so that an ignored or once-shown
    // warning still counts; the filters are the caller's again at exit.
    py::object manager = warnings.attr("catch_warnings")(py::arg("action") = "always", py::arg("category") = category);
    manager.attr("__enter__")();
    manager_ = std::move(manager);
    try {
        // The display the caller had; exit restores it.
        const py::object shown = warnings.attr("showwarning");
        warnings.attr("showwarning") = py::cpp_function(
            [caught = caught_, shown, category](const py::args& args, const py::kwargs& kwargs) {
                if (args.size() > 1 && caught->thread == std::this_thread::get_id() &&
                    PyObject_IsSubclass(args[1].ptr(), category.ptr()) == 1) {
                    caught->complex = true;
                    return;
                }
                shown(*args, **kwargs);
            });
    } catch (...) {
        finish();
        throw;
    }
}

ComplexWarningCatch::~ComplexWarningCatch() {
    if (!manager_) {
        return;
    }
    // Left by an exception: the filters are restored all the same, and a failure to
    // restore them cannot replace the exception on its way.
    try {
        finish();
    } catch (py::error_already_set& error) {
        error.discard_as_unraisable("restoring the warnings filters");
    } catch (...) {
    }
}

bool ComplexWarningCatch::finish() {
    const py::object manager = std::move(manager_);
    manager_ = py::object();
    manager.attr("__exit__")(py::none(), py::none(), py::none());
    return caught_->complex;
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

double length_to_meters(const py::handle& obj, const std::string& name, ComplexRefusal& complex) {
    return complex.convert(real_length_refusal(name),
                           [&] { return length_magnitude_in_meters(obj).cast<double>(); });
}

double length_in_unit(const py::handle& length, const py::handle& unit, const std::string& name,
                      ComplexRefusal& complex) {
    return complex.convert(real_length_refusal(name),
                           [&] { return length.attr("to")(unit).attr("magnitude").cast<double>(); });
}

double float_protocol_to_double(const py::handle& value, const std::string& refusal, ComplexRefusal& complex) {
    return complex.convert(refusal, [&] { return float_protocol(value); });
}

double quantity_to_meters(const py::handle& obj, const std::string& name, ComplexRefusal& complex) {
    return complex.convert(real_length_refusal(name),
                           [&] { return float_protocol(magnitude_in_registry_meters(obj)); });
}

std::vector<double> quantity_array_to_meters(const py::handle& obj, const std::string& name, ComplexRefusal& complex) {
    return complex.convert(real_lengths_refusal(name), [&] {
        return one_dimensional_doubles(magnitude_in_registry_meters(obj),
                                       "radii must be a one dimensional quantity array.");
    });
}

std::vector<double> array_to_vector(const py::handle& obj, ComplexRefusal& complex) {
    return complex.convert(real_numbers_refusal("number_fractions"), [&] {
        return one_dimensional_doubles(obj, "number_fractions must be a one dimensional array.");
    });
}

std::vector<double> quantity_iterable_to_vector(const py::handle& obj, const py::handle& unit, const std::string& name,
                                                ComplexRefusal& complex) {
    return complex.convert(real_lengths_refusal(name), [&] {
        if (!has_attribute(obj, "__iter__")) {
            throw py::type_error("expected an iterable of pint.Quantity objects");
        }
        std::vector<double> values;
        if (has_attribute(obj, "__len__")) {
            values.reserve(py::len(obj));
        }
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
            values.push_back(q.attr("magnitude").cast<double>());
        }
        return values;
    });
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
