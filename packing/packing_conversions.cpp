/*
 * Turns Python lengths and labels into native doubles in metres and int labels, and doubles back
 * into quantities. The scalar checks build on one another: the positive and non-negative forms
 * call the plain one, then test finiteness before sign. A ComplexRefusal passes through the length
 * conversions and is raised after the other checks, so a wrong shape, sign or label is reported
 * ahead of it. The configuration builder owns its own, while callers of the other conversions
 * supply and raise theirs.
 */
#include "packing/packing_conversions.hpp"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "geometry/vector3d.hpp"
#include "units/python_double.hpp"
#include "units/unit_bridge.hpp"

namespace py = pybind11;

namespace {

// Reads the labels in a 64-bit type first and narrows them one by one, so a label of 2^31 raises
// ValueError instead of wrapping to -2^31. The dtype name must describe the same type as Wide,
// because reinterpret_borrow does not check it.
template <typename Wide>
std::vector<int> int32_labels(const py::array& labels, const char* wide_dtype) {
    py::module_ numpy = py::module_::import("numpy");
    // Packing the array matters: the loop reads data() as a flat run, which would pick up the
    // wrong elements of a strided view.
    auto wide = py::reinterpret_borrow<py::array_t<Wide>>(numpy.attr("ascontiguousarray")(labels, wide_dtype));
    std::vector<int> values;
    values.reserve(static_cast<std::size_t>(wide.size()));
    for (py::ssize_t k = 0; k < wide.size(); ++k) {
        const Wide label = wide.data()[k];
        if (!std::in_range<int>(label)) {
            throw py::value_error("class_indices must fit in 32-bit signed integers.");
        }
        values.push_back(static_cast<int>(label));
    }
    return values;
}

}  // namespace

void require_finite(double value, const std::string& name) {
    if (!std::isfinite(value)) {
        throw py::value_error(name + " must be finite.");
    }
}

// A scalar length in metres. A one-element array would otherwise become a double
// with no more than a warning.
double scalar_length(const py::handle& obj, const std::string& name, ComplexRefusal& complex) {
    const py::object magnitude = length_magnitude_in_meters(obj);
    // A zero-dimensional NumPy value has ndim 0 and passes as a scalar; a one-element array has
    // ndim 1 and is refused.
    if (has_attribute(magnitude, "ndim") && magnitude.attr("ndim").cast<py::ssize_t>() != 0) {
        throw py::type_error(name + " must be a scalar length, not an array.");
    }
    double value = 0.0;
    if (!load_double(complex.number(magnitude, real_length_refusal(name)), true, value)) {
        // A Python complex has no double conversion at all.
        if (PyComplex_Check(magnitude.ptr())) {
            throw py::type_error(real_length_refusal(name));
        }
        throw py::type_error(name + " must be a scalar length; its magnitude is not a real number.");
    }
    return value;
}

double positive_length(const py::handle& obj, const std::string& name, ComplexRefusal& complex) {
    const double value = scalar_length(obj, name, complex);
    require_finite(value, name);
    // NaN and infinities are gone by now, so this refuses zero and negative lengths.
    if (!(value > 0.0)) {
        throw py::value_error(name + " must be positive.");
    }
    return value;
}

double non_negative_length(const py::handle& obj, const std::string& name, ComplexRefusal& complex) {
    const double value = scalar_length(obj, name, complex);
    require_finite(value, name);
    // Zero passes, and so does -0.0, which does not compare below zero.
    if (value < 0.0) {
        throw py::value_error(name + " must be non-negative.");
    }
    return value;
}

// Magnitudes in metres of a length array, as a C-contiguous float64 array.
py::array_t<double> length_array_in_meters(const py::handle& obj, const std::string& name, ComplexRefusal& complex) {
    // A bare list or array carries no unit, so it is refused rather than read as metres.
    if (!has_attribute(obj, "to") || !has_attribute(obj, "magnitude")) {
        throw py::type_error(name + " must be a pint.Quantity array of lengths.");
    }
    const py::object magnitude = obj.attr("to")("meter").attr("magnitude");
    const py::module_ numpy = py::module_::import("numpy");
    auto array = py::reinterpret_borrow<py::array_t<double>>(numpy.attr("ascontiguousarray")(
        complex.array(magnitude, real_lengths_refusal(name)), numpy.attr("float64")));
    const double* data = array.data();
    // The array is contiguous, so one flat loop covers it whatever its number of dimensions; an
    // empty array passes.
    for (py::ssize_t k = 0; k < array.size(); ++k) {
        require_finite(data[k], name);
    }
    return array;
}

py::object meters(double value) { return meters_to_quantity(get_unit_registry(), value); }

py::object meters_array(py::array_t<double> values) {
    return get_unit_registry().attr("Quantity")(values, "meter");
}

std::shared_ptr<SphereConfiguration> make_configuration(const py::handle& positions, const py::handle& radii,
                                                        const py::handle& class_indices) {
    ComplexRefusal complex;
    py::array_t<double> position_array = length_array_in_meters(positions, "positions", complex);
    if (position_array.ndim() != 2 || position_array.shape(1) != 3) {
        throw py::value_error("positions must have shape (N, 3).");
    }
    py::array_t<double> radius_array = length_array_in_meters(radii, "radii", complex);
    if (radius_array.ndim() != 1) {
        throw py::value_error("radii must have shape (N,).");
    }
    // N comes from the positions and may be zero, which gives an empty configuration.
    const py::ssize_t n = position_array.shape(0);
    if (radius_array.shape(0) != n) {
        throw py::value_error("radii and positions must describe the same number of spheres.");
    }
    auto configuration = std::make_shared<SphereConfiguration>();
    configuration->center_positions.reserve(static_cast<std::size_t>(n));
    configuration->radii_values.reserve(static_cast<std::size_t>(n));
    // The unchecked views skip bounds and dimension tests, so they rely on the shape checks above.
    const auto p = position_array.unchecked<2>();
    const auto r = radius_array.unchecked<1>();
    for (py::ssize_t k = 0; k < n; ++k) {
        if (!(r(k) > 0.0)) {
            throw py::value_error("radii must be positive.");
        }
        configuration->center_positions.push_back(Vector3d{p(k, 0), p(k, 1), p(k, 2)});
        configuration->radii_values.push_back(r(k));
    }
    // Without labels class_index_values stays empty, which is how the rest of the code recognises
    // an unlabelled configuration.
    if (!class_indices.is_none()) {
        py::module_ numpy = py::module_::import("numpy");
        py::array labels = numpy.attr("asarray")(class_indices);
        const char kind = labels.dtype().kind();
        // Floats and booleans have other kind codes and are refused, so 1.0 is never rounded or
        // cast to a label.
        if (kind != 'i' && kind != 'u') {
            throw py::type_error("class_indices must be an array of integers.");
        }
        if (labels.ndim() != 1 || labels.shape(0) != n) {
            throw py::value_error("class_indices must have shape (N,).");
        }
        // Unsigned labels are read as uint64: converting them to int64 would wrap 2^64 - 1 to -1.
        configuration->class_index_values =
            kind == 'u' ? int32_labels<std::uint64_t>(labels, "uint64") : int32_labels<std::int64_t>(labels, "int64");
    }
    complex.raise_if_noted();
    return configuration;
}
