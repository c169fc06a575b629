/*
 * Exposes a native packing result to Python as a class with read-only properties, two pair
 * statistics and a short text form. On import it puts the interrupt check and the registry of
 * running calls in place, then registers the class. A pair statistic marks the shared spheres as
 * in use, runs the native computation and hands its vectors back as new NumPy arrays. The mark is
 * held until those arrays are built, and is removed as well when the computation throws.
 */
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/array_copy.hpp"
#include "bindings/method_property.hpp"
#include "bindings/python_interrupt.hpp"
#include "bindings/running_calls.hpp"
#include "bindings/sphere_copy.hpp"
#include "results/result.hpp"
#include "results/sphere_configuration.hpp"

namespace py = pybind11;

namespace {

// Labels widened with their sign and stored unsigned, so -1 reads 2^64 - 1.
py::array_t<std::uint64_t> labels_to_array(const std::vector<int>& labels) {
    // The array owns its memory, so it stays valid once the label vector is gone; no labels give
    // an array of length zero.
    py::array_t<std::uint64_t> array(static_cast<py::ssize_t>(labels.size()));
    copy_in_slices(labels, array.mutable_data(),
                   [](int label) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(label)); });
    return array;
}

using PairDistances = std::tuple<py::array_t<double>, py::array_t<std::uint64_t>, py::array_t<std::uint64_t>>;

// The pair statistics read the spheres the result shares with its simulator,
// whose runs are refused while they do.
PairDistances pair_distances(const Result& result, std::size_t maximum_pairs, std::size_t random_seed) {
    // Has to be a named local: a temporary would drop the mark before the computation starts. The
    // mark goes on the configuration's address, not on the result, so it holds for every object
    // that shares these spheres. Two overlapping calls leave two marks, and the spheres stay in
    // use until the second one ends.
    RunningCallScope running{result.sphere_configuration.get()};
    const auto [distances, classes_i, classes_j] = result.compute_partial_pair_distances(maximum_pairs, random_seed);
    // The three arrays run in parallel: entry k of each describes the same pair.
    return {copy_to_array(distances), labels_to_array(classes_i), labels_to_array(classes_j)};
}

std::tuple<py::array_t<double>, py::array_t<double>> pair_correlation(const Result& result, std::size_t n_bins,
                                                                       std::size_t maximum_pairs,
                                                                       std::size_t random_seed) {
    RunningCallScope running{result.sphere_configuration.get()};
    const auto [centers, g] = result.compute_partial_pair_correlation_function(n_bins, maximum_pairs, random_seed);
    return {copy_to_array(centers), copy_to_array(g)};
}

}  // namespace

PYBIND11_MODULE(result, m) {
    install_python_interrupt_check();
    // Marking would create the registry on demand, but only this step adds this module's fork
    // handler and the pointer it reads, so it belongs before any call that can mark.
    RunningCalls::set_up();
    m.doc() = "Result class containing particle configuration and correlation functions";

    py::class_<Result, std::shared_ptr<Result>> result_class(m, "PackingResult", R"doc(
Native result of a completed random sequential addition simulation.

Attributes
----------
sphere_configuration : PackingConfiguration
    Positions, radii, and class indices of all accepted spheres.
statistics : PackingStatistics
    Insertion counters, packing fractions, and runtime.
partial_volume_fractions : numpy.ndarray
    Volume fraction contributed by each radius class.

Notes
-----
The high-level :class:`Korvane.monte_carlo.PackingResult` adds plotting
and unit-aware convenience methods around this native object.
)doc");
    def_method_property_readonly(
        result_class, "radii",
        [](const Result& r) {
            // The member pointer selects which per-sphere values are copied. The configuration is
            // dereferenced unchecked, so a result must hold one before Python reads it.
            return copy_sphere_values(*r.sphere_configuration, &SphereConfiguration::radii_values);
        },
        "Particle radii as a NumPy array of shape (N).");
    // A view into the result, found in the registry as the statistics module's class.
    def_method_property_readonly(
        result_class, "statistics", [](const Result& r) -> const Statistics& { return r.statistics; },
        py::return_value_policy::reference_internal, "Statistics about the simulation.");
    // Hands out the pointer, not a copy of the spheres: Python gets the same configuration that
    // the pair statistics mark.
    def_method_property_readonly(
        result_class, "sphere_configuration", [](const Result& r) { return r.sphere_configuration; },
        "Sphere configuration containing positions, radii, and classes.");
    // With no reference in its return type, the lambda copies the member on each read, unlike the
    // view that statistics gives.
    def_method_property_readonly(
        result_class, "partial_volume_fractions", [](const Result& r) { return r.partial_volume_fractions; },
        "Partial volume fractions per class.");
    def_method_property_readonly(
        result_class, "partial_volumes", [](const Result& r) { return r.partial_volumes; },
        "Partial volumes per class.");
    def_method_property_readonly(
        result_class, "classes",
        [](const Result& r) {
            // These labels do not pass through labels_to_array, so a change to the conversion
            // there does not reach this property.
            return copy_sphere_values(*r.sphere_configuration, &SphereConfiguration::class_index_values);
        },
        "Particle class index per particle (shape = (N)).");
    def_method_property_readonly(
        result_class, "number_of_classes", [](const Result& r) { return r.number_of_classes; },
        "Number of radius classes used to compute partial correlations.");
    def_method_property_readonly(
        result_class, "domain", [](const Result& r) { return r.domain; }, "Simulation domain object.");
    // No call guard releases the GIL here, and none may be added: the scope edits the registry and
    // the interrupt check can run Python handlers, and both need it held. A negative count or seed
    // fails to convert to the unsigned parameter, so it raises TypeError before anything is
    // marked.
    result_class
        .def("compute_partial_pair_distances", &pair_distances, py::arg("maximum_pairs"), py::arg("random_seed") = 0,
             R"doc(
Sample unordered pair distances uniformly without replacement.

Parameters
----------
maximum_pairs : int
    Maximum number of pairs examined before radial filtering. Zero examines
    all pairs. Only distances below half the shortest box length are returned.
random_seed : int, default=0
    Unsigned seed for capped sampling; zero is deterministic.

Returns
-------
distances : numpy.ndarray
    Retained centre distances in SI metres, using minimum images when periodic.
class_i, class_j : numpy.ndarray
    Class labels of the two particles in each retained pair. The arrays may
    contain fewer than maximum_pairs entries because of radial filtering.
)doc")
        .def("compute_partial_pair_correlation_function", &pair_correlation, py::arg("n_bins"),
             py::arg("maximum_pairs") = 1000000, py::arg("random_seed") = 0, R"doc(
Estimate partial pair correlations from unordered particle pairs.

Parameters
----------
n_bins : int
    Positive number of radial bins up to half the shortest box length.
maximum_pairs : int, default=1000000
    Maximum number of pairs examined, sampled uniformly without replacement.
    Zero examines every pair. Pairs outside the radial range still count
    toward this limit.
random_seed : int, default=0
    Unsigned seed for capped pair sampling. Zero is deterministic.

Returns
-------
centers : numpy.ndarray
    Radial bin centres in SI metres.
g_ij : numpy.ndarray, shape (species, species, n_bins)
    Partial pair correlations with finite-particle normalization.
)doc")
        .def("__repr__", [](const Result& r) {
            // The sphere count is read from the shared configuration at the time of the call, the
            // class count from the result itself. With 500 radii and 2 classes this gives
            // <PackingResult spheres=500, classes=2>.
            return "<PackingResult spheres=" + std::to_string(r.sphere_configuration->radii_values.size()) +
                   ", classes=" + std::to_string(r.number_of_classes) + ">";
        });
}
