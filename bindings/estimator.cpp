/*
 * Runs repeated packing simulations from Python and hands back their averaged pair correlations
 * along with run diagnostics. A PackingEstimator shares its domain, sampler and options with
 * Python; estimate() marks those objects as in use, runs the native loop with its text sent to
 * Python's stdout, and returns a PackingEstimate of its own. The diagnostics instead stay inside
 * the estimator and are exposed by reference. Bin centers are a view into the estimate, while the
 * two correlation tensors are copied on each access.
 */
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bindings/array_copy.hpp"
#include "bindings/method_property.hpp"
#include "bindings/python_stdout_stream.hpp"
#include "bindings/running_calls.hpp"
#include "estimator/estimate_result.hpp"
#include "estimator/estimator.hpp"
#include "estimator/estimator_statistics.hpp"
#include "geometry/mc_domain.hpp"
#include "rsa/options.hpp"
#include "samplers/radius_sampler.hpp"
#include "units/unit_bridge.hpp"

namespace py = pybind11;

PYBIND11_MODULE(estimator, m) {
    install_python_interrupt_and_stdout_check();
    RunningCalls::set_up();
    // The statistics and estimate classes are registered ahead of the estimator, so that the
    // signatures pybind11 renders for the estimator's methods show their Python names and not the
    // C++ ones.
    py::class_<EstimatorStatistics, std::unique_ptr<EstimatorStatistics>> statistics_class(m, "EstimatorStatistics",
                                                                                          R"doc(
Aggregate diagnostics from the most recent ``PackingEstimator.estimate`` call.

Attributes
----------
requested_samples, completed_samples : int
    Requested and successfully completed RSA realisations.
attempted_insertions, accepted_insertions, rejected_insertions : int
    Totals over all completed realisations.
acceptance_rate : float
    Accepted insertions divided by attempted insertions.
mean_sphere_count, mean_packing_fraction : float
    Per-realisation means.
total_runtime_seconds, mean_runtime_seconds : float
    Wall-clock simulation times.
)doc");
    statistics_class
        .def_readonly("requested_samples", &EstimatorStatistics::requested_samples)
        .def_readonly("completed_samples", &EstimatorStatistics::completed_samples)
        .def_readonly("attempted_insertions", &EstimatorStatistics::attempted_insertions)
        .def_readonly("accepted_insertions", &EstimatorStatistics::accepted_insertions)
        .def_readonly("rejected_insertions", &EstimatorStatistics::rejected_insertions)
        .def_readonly("total_spheres", &EstimatorStatistics::total_spheres)
        .def_readonly("total_runtime_seconds", &EstimatorStatistics::total_runtime_seconds)
        .def_readonly("mean_packing_fraction", &EstimatorStatistics::mean_packing_fraction);
    // These three are member functions and so are worked out from the counters at each access,
    // unlike the stored fields above, which def_readonly can bind directly.
    def_method_property_readonly(statistics_class, "acceptance_rate", &EstimatorStatistics::acceptance_rate);
    def_method_property_readonly(statistics_class, "mean_sphere_count", &EstimatorStatistics::mean_sphere_count);
    def_method_property_readonly(statistics_class, "mean_runtime_seconds", &EstimatorStatistics::mean_runtime_seconds);
    statistics_class
        .def(
            "print",
            [](const EstimatorStatistics& statistics) {
                // The native printer knows only std::ostream, so the stream is supplied by
                // with_python_stdout. The lambda captures by reference, which is sound because it
                // is used only during this call.
                with_python_stdout([&](std::ostream& out) { print_estimator_statistics(statistics, out); });
            },
            "Print a tabular summary of the aggregate diagnostics.")
        .def("__repr__", [](const EstimatorStatistics& statistics) {
            // Shows progress as a ratio: 3 finished out of 10 requested reads
            // completed_samples=3/10.
            return "<EstimatorStatistics completed_samples=" + std::to_string(statistics.completed_samples) + "/" +
                   std::to_string(statistics.requested_samples) + ">";
        });

    py::class_<EstimateResult, std::unique_ptr<EstimateResult>> estimate_class(m, "PackingEstimate", R"doc(
Ensemble estimate of partial pair-correlation functions.

Attributes
----------
centers : pint.Quantity, shape (n_bins,)
    Radial bin centers in meters.
mean_g, std_g : numpy.ndarray, shape (n_species, n_species, n_bins)
    Mean and sample standard deviation of partial pair correlations.
)doc");
    // Takes the Python object and not an EstimateResult&, because the array below needs that
    // object as its base. Without a base pybind11 would copy the data, and with one it points
    // straight at the vector.
    def_method_property_readonly(estimate_class, "centers", [](const py::object& self) -> py::object {
        py::object registry = get_unit_registry();
        // Cast to a reference, so that the view addresses the estimate's own vector and not a
        // temporary. With 50 bins the array has shape (50,) and a stride of 8 bytes. The vector
        // must not be resized while such a view exists.
        auto& estimate = self.cast<EstimateResult&>();
        // A writeable view whose base keeps this estimate alive.
        py::array_t<double> view({static_cast<py::ssize_t>(estimate.centers.size())},
                                 {static_cast<py::ssize_t>(sizeof(double))}, estimate.centers.data(), self);
        return registry.attr("Quantity")(view, "meter");
    });
    // The estimate is read-only from Python and kept alive by the call, so a
    // handler at a poll of the copy cannot change it.
    def_method_property_readonly(estimate_class, "mean_g",
                                 [](const EstimateResult& estimate) { return copy_to_array(estimate.mean_g); });
    // The tensors are nested vectors with no single block of memory to view, so they are copied
    // into a new array at each access. Code that reads many entries should keep the array in a
    // variable. Writing to it does not alter the estimate, and a tensor with uneven rows raises
    // RuntimeError.
    def_method_property_readonly(estimate_class, "std_g",
                                 [](const EstimateResult& estimate) { return copy_to_array(estimate.std_g); });
    estimate_class
        .def_readonly("number_of_species", &EstimateResult::number_of_species)
        .def_readonly("number_of_bins", &EstimateResult::number_of_bins)
        .def("__repr__", [](const EstimateResult& estimate) {
            return "<PackingEstimate species=" + std::to_string(estimate.number_of_species) +
                   ", bins=" + std::to_string(estimate.number_of_bins) + ">";
        });

    py::class_<Estimator, std::shared_ptr<Estimator>> estimator_class(m, "PackingEstimator", R"doc(
Estimate pair-correlation statistics over repeated RSA simulations.

Parameters
----------
domain : PackingDomain
    Simulation domain.
radius_sampler : RadiusSampler
    Particle-radius distribution.
options : RSAOptions
    RSA simulation configuration.
number_of_bins : int
    Number of radial bins used for each estimate.

)doc");
    // The counts here and in estimate() are std::size_t, so a negative Python integer fails
    // argument conversion with a TypeError before the native code is entered.
    estimator_class
        .def(py::init([](std::shared_ptr<MCDomain> domain, std::shared_ptr<RadiusSampler> radius_sampler,
                         std::shared_ptr<Options> options, std::size_t number_of_bins) {
                 return std::make_shared<Estimator>(domain, radius_sampler, options, number_of_bins);
             }),
             py::arg("domain"), py::arg("radius_sampler"), py::arg("options"), py::arg("number_of_bins"),
             "Create an ensemble packing estimator.")
        .def(
            "estimate",
            [](Estimator& estimator, std::size_t number_of_samples, std::size_t maximum_pairs, bool progress,
               std::size_t progress_interval) {
                // A signal handler at a poll, or a Python stdout object being written to, may call
                // estimate() again on this estimator. The check must precede the scope below,
                // which marks the same estimator and would make the call refuse itself.
                refuse_while_running(&estimator, "PackingEstimator.estimate()");
                // The domain, sampler and options are marked along with the estimator because
                // Python can hold them too and could otherwise change them halfway through. The
                // marks end with this scope, also when the run throws.
                RunningCallScope running{&estimator, estimator.domain.get(), estimator.radius_sampler.get(),
                                         estimator.options.get()};
                // The output is written inside the scope above, so Python code run by a write
                // still finds the marks in place.
                return with_python_stdout([&](std::ostream& out) {
                    return estimator.estimate(number_of_samples, maximum_pairs, progress, progress_interval, out);
                });
            },
            py::arg("number_of_samples"), py::arg("maximum_pairs") = 0, py::arg("progress") = false,
            py::arg("progress_interval") = 1, R"doc(
Estimate partial pair correlations from independent RSA realizations.

Parameters
----------
number_of_samples : int
    Number of independent packing realizations.
maximum_pairs : int, default=0
    Pair-sampling limit per realization; zero selects the native default.
progress : bool, default=False
    Print completed-sample progress and per-sample insertion diagnostics.
progress_interval : int, default=1
    Print every this many completed samples when ``progress=True``.

Returns
-------
PackingEstimate
    Mean and standard deviation of the partial pair-correlation functions.
)doc");
    // Returns the estimator's own member, not a snapshot: a statistics object kept from one
    // estimate shows the figures of the next. The explicit reference return type matters, since a
    // lambda would otherwise return a copy. reference_internal keeps the estimator alive as long
    // as the statistics object is.
    def_method_property_readonly(
        estimator_class, "statistics",
        [](Estimator& estimator) -> EstimatorStatistics& { return estimator.statistics; },
        py::return_value_policy::reference_internal, "Aggregate diagnostics from the most recent estimate.");
    estimator_class
        .def(
            "print_statistics",
            [](const Estimator& estimator) {
                // Uses the same printer as EstimatorStatistics.print, so both methods give the
                // same table for the same figures.
                with_python_stdout([&](std::ostream& out) { print_estimator_statistics(estimator.statistics, out); });
            },
            "Print aggregate diagnostics from the most recent estimate.")
        .def("__repr__", [](const Estimator&) { return std::string("<PackingEstimator>"); });
}
