/*
 * Gives Python tests access to the unit conversions and to the native side of radius samplers, in
 * two submodules filled by bind_unit_bridge and bind_radius_sampler. Conversions that can meet
 * complex values run inside one_call, which holds back that refusal until the conversion has
 * ended. Sampler bindings either work on an existing sampler, mostly checked by valid, or build a
 * short-lived BinningProbe to call the base class's binning functions with chosen input.
 */
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "samplers/discrete.hpp"
#include "samplers/radius_sampler.hpp"
#include "tests/native/access.hpp"
#include "units/unit_bridge.hpp"

namespace py = pybind11;

namespace {

// A sampler with given bins and edges, to reach the base's binning operations.
class BinningProbe : public RadiusSampler {
public:
    // Stores the bins and edges unchecked, so that inconsistent pairs can be built and handed to
    // validate_bin_edges or apply_binning.
    BinningProbe(std::size_t bins, std::vector<double> edges) {
        number_of_bins = bins;
        bin_edges_ = std::move(edges);
    }
    // Fixed answers for the virtual operations; the bindings below call only the binning functions
    // inherited from RadiusSampler on a probe.
    double sample_radius(std::mt19937_64& /*engine*/) override { return 0.0; }
    double maximum_possible_radius() const override { return 0.0; }
    int bin_index(double /*radius*/) const override { return 0; }
    std::pair<std::vector<double>, std::vector<double>> to_bins() const override { return {}; }
};

// How many outputs an engine has advanced past a fresh one of the same seed.
std::uint64_t outputs_consumed(const std::mt19937_64& engine, std::uint64_t seed) {
    // Engines compare equal when their states match, so a fresh one is stepped until it catches
    // up. The comparison comes before the step: an untouched engine gives 0, and one that produced
    // three outputs fails at 0, 1 and 2 and matches at 3. The bound ends the search when the
    // states don't meet, as with an engine started from another seed.
    std::mt19937_64 fresh(seed);
    for (std::uint64_t consumed = 0; consumed < 10'000'000; ++consumed) {
        if (fresh == engine) {
            return consumed;
        }
        fresh();
    }
    throw std::runtime_error("engine advanced by more than 10^7 outputs");
}

// Python's None arrives as a null pointer and is refused here. The returned reference doesn't
// extend the sampler's life, so the caller's shared_ptr must outlive its use.
RadiusSampler& valid(const std::shared_ptr<RadiusSampler>& sampler) {
    if (!sampler) {
        throw std::invalid_argument("sampler must be valid.");
    }
    return *sampler;
}

// One conversion as a whole call: a NumPy complex value is refused after it.
template <typename Convert>
auto one_call(Convert convert) {
    // Each call gets its own ComplexRefusal, so a note can't leak into the next conversion. If the
    // conversion itself throws, that exception goes out and the noted refusal is never raised.
    ComplexRefusal complex;
    auto converted = convert(complex);
    complex.raise_if_noted();
    return converted;
}

void bind_unit_bridge(py::module_& m) {
    m.def("get_unit_registry", &get_unit_registry);
    m.def("length_to_meters", [](const py::object& obj) {
        return one_call([&](ComplexRefusal& complex) { return length_to_meters(obj, "length", complex); });
    });
    m.def("quantity_to_meters", [](const py::object& obj) {
        return one_call([&](ComplexRefusal& complex) { return quantity_to_meters(obj, "length", complex); });
    });
    m.def("quantity_array_to_meters", [](const py::object& obj) {
        return one_call([&](ComplexRefusal& complex) { return quantity_array_to_meters(obj, "radii", complex); });
    });
    m.def("array_to_vector", [](const py::object& obj) {
        return one_call([&](ComplexRefusal& complex) { return array_to_vector(obj, complex); });
    });
    m.def("quantity_iterable_to_vector", [](const py::object& obj, const py::object& unit) {
        return one_call(
            [&](ComplexRefusal& complex) { return quantity_iterable_to_vector(obj, unit, "radii", complex); });
    });
    m.def("meters_to_quantity",
          [](const py::object& registry, double value) { return meters_to_quantity(registry, value); });
    m.def("quantity_registry", [](const py::object& obj) { return quantity_registry(obj); });
}

void bind_radius_sampler(py::module_& m) {
    // Draws through the virtual operations of a sampler made by another module:
    // (radii, classes, engine outputs consumed).
    m.def("draw", [](const std::shared_ptr<RadiusSampler>& sampler, std::uint64_t seed, std::size_t count) {
        RadiusSampler& target = valid(sampler);
        std::mt19937_64 engine(seed);
        std::vector<double> radii;
        std::vector<int> classes;
        for (std::size_t k = 0; k < count; ++k) {
            // Only sample_radius receives the engine, so the consumed count returned below belongs
            // to the draws and not to the classification. It counts engine outputs, which may
            // differ from the number of radii.
            const double radius = target.sample_radius(engine);
            radii.push_back(radius);
            classes.push_back(target.bin_index(radius));
        }
        return py::make_tuple(radii, classes, outputs_consumed(engine, seed));
    });
    m.def("bin_index", [](const std::shared_ptr<RadiusSampler>& sampler, double radius) {
        return valid(sampler).bin_index(radius);
    });
    m.def("maximum_possible_radius",
          [](const std::shared_ptr<RadiusSampler>& sampler) { return valid(sampler).maximum_possible_radius(); });
    m.def("bin_edges", [](const std::shared_ptr<RadiusSampler>& sampler) { return valid(sampler).bin_edges_; });
    m.def("discrete_cumulative", [](const std::shared_ptr<RadiusSampler>& sampler) {
        // The cast gives null both for a null sampler and for one of another type, so the single
        // check below covers both and valid isn't needed.
        const auto discrete = std::dynamic_pointer_cast<const Discrete>(sampler);
        if (!discrete) {
            throw std::invalid_argument("not a Discrete sampler");
        }
        return discrete->cumulative;
    });

    m.def("apply_binning", [](std::size_t bins, std::vector<double> edges, double radius) {
        return BinningProbe(bins, std::move(edges)).apply_binning(radius);
    });
    m.def("validate_bin_edges", [](std::size_t bins, std::vector<double> edges) {
        // The lambda returns nothing, so a refusal can reach Python only as an exception.
        BinningProbe(bins, std::move(edges)).validate_bin_edges();
    });
    // Zero bins and no edges are enough here, because the weights to work on are passed as an
    // argument.
    m.def("normalize_weights",
          [](std::vector<double> weights) { return BinningProbe(0, {}).normalize_weights(std::move(weights)); });
    m.def("edges_to_centers_and_widths_linear", [](const std::vector<double>& edges) {
        return BinningProbe(0, {}).edges_to_centers_and_widths_linear(edges);
    });
}

}  // namespace

void bind_sampler_access(py::module_& m) {
    py::module_ bridge = m.def_submodule("unit_bridge", "The units bridge's free functions.");
    bind_unit_bridge(bridge);
    py::module_ samplers = m.def_submodule("radius_sampler", "Native operations of radius samplers.");
    bind_radius_sampler(samplers);
}
