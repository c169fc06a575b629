/*
 * Drives hard-sphere Metropolis sampling from Python: options are set, a simulator is built on an
 * existing configuration, and runs return the package's PackingResult. Native loops and copies
 * poll, and a poll may run Python handlers that call back into the same objects. The bindings
 * therefore follow one pattern: refuse if the object is already in use, mark what the call uses,
 * then do the work. Spheres, domain and options are shared by pointer, so the marks cover them as
 * well as the simulator.
 */
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bindings/array_copy.hpp"
#include "bindings/method_property.hpp"
#include "bindings/python_interrupt.hpp"
#include "bindings/running_calls.hpp"
#include "geometry/mc_domain.hpp"
#include "metropolis/metropolis_options.hpp"
#include "metropolis/metropolis_simulator.hpp"
#include "metropolis/metropolis_statistics.hpp"
#include "results/result.hpp"
#include "results/sphere_configuration.hpp"
#include "units/unit_bridge.hpp"

namespace py = pybind11;

namespace {

// Setter that changes the options only as its last step, so a value refused on the way leaves the
// old displacement in place.
void set_maximum_displacement(MetropolisOptions& options, const py::handle& value) {
    ComplexRefusal complex;
    const double meters = length_to_meters(value, "maximum_displacement", complex);
    require_valid_maximum_displacement(meters);
    // Checked after the conversion and not on entry, because converting a quantity runs Python
    // code that could itself start a run with these options. Nothing between this check and the
    // assignment can start one.
    refuse_change_while_in_use(&options, "MetropolisOptions.maximum_displacement");
    complex.raise_if_noted();
    options.maximum_displacement = meters;
}

// Refuses a run of a simulator that is running, or whose spheres another running
// call reads, then marks what the run uses until `run` returns.
template <typename Run>
py::object checked_run(MetropolisSimulator& simulator, const char* call, Run&& run) {
    // Both checks come before the scope, which marks the same simulator and configuration: in the
    // other order the call would refuse itself.
    refuse_while_running(&simulator, call);
    refuse_while_configuration_in_use(simulator.sphere_configuration.get(), call);
    // The scope outlives the call to run(), so the marks also hold while the Python result is
    // being built. The options recorded in the metadata are thus still those the run used.
    RunningCallScope running{&simulator, simulator.sphere_configuration.get(), simulator.domain.get(),
                             simulator.options.get()};
    return run();
}

py::object displacements_to_quantity(const MetropolisSimulator& simulator) {
    // The copy polls: a run or a reset from a handler there would change the
    // displacements under it. Unmarked before the units, which run Python code.
    const py::array_t<double> array = [&] {
        // The returned array is complete before the scope is destroyed, so the whole copy happens
        // under the mark. Only the simulator is marked, as the displacements belong to it. Row k
        // of the copy holds x, y and z for sphere k.
        RunningCallScope running{&simulator};
        return copy_to_array(simulator.cumulative_displacements);
    }();
    py::object meter = get_unit_registry().attr("meter");
    return array * meter;
}

// Hands the native result to the package's PackingResult. The Result goes into
// the call as a keyword argument, so that a missing `result` module surfaces as
// pybind11's error about the call argument 'binding'.
py::object to_package_result(Result&& native, const MetropolisOptions& options, std::uint64_t number_of_sweeps) {
    // Imported when a run finishes and not when this module loads, so that loading it does not
    // need the package. The sweep count is a separate parameter because run_sweeps() has its own:
    // with options set to 1000, run_sweeps(10) records 10. The metadata holds plain numbers copied
    // now, the displacement in meters, so later changes to the options do not alter an earlier
    // result.
    py::object package_result = py::module_::import("Korvane.monte_carlo.results").attr("PackingResult");
    py::dict run_metadata;
    run_metadata["random_seed"] = options.random_seed;
    run_metadata["number_of_sweeps"] = number_of_sweeps;
    run_metadata["maximum_displacement_m"] = options.maximum_displacement;
    return package_result(py::arg("binding") = std::move(native), py::arg("source") = "metropolis",
                          py::arg("run_metadata") = run_metadata);
}

}  // namespace

PYBIND11_MODULE(metropolis, m) {
    install_python_interrupt_check();
    RunningCalls::set_up();
    m.attr("__doc__") = "Equilibrium Metropolis sampling for hard-sphere configurations.";

    py::class_<MetropolisOptions, std::shared_ptr<MetropolisOptions>> options(m, "MetropolisOptions", R"doc(
Numerical settings for fixed-volume hard-sphere Metropolis sampling.

The maximum displacement is the maximum absolute displacement proposed along
each coordinate in one move.  Tune it to obtain a practical acceptance rate.
)doc");
    options.def(py::init<>());
    def_guarded_field(options, "random_seed", &MetropolisOptions::random_seed);
    def_guarded_field(options, "number_of_sweeps", &MetropolisOptions::number_of_sweeps);
    // Needs its own accessors because Python sees a quantity while the field is a bare number of
    // meters. A value set in micrometers is therefore read back in meters.
    def_method_property(
        options, "maximum_displacement",
        [](const MetropolisOptions& options) {
            return meters_to_quantity(get_unit_registry(), options.maximum_displacement);
        },
        &set_maximum_displacement, "pint.Quantity: Maximum absolute displacement along each coordinate.");
    options.def("__repr__", [](const MetropolisOptions& options) {
            return "<MetropolisOptions sweeps=" + std::to_string(options.number_of_sweeps) + ">";
        });

    py::class_<MetropolisStatistics, std::unique_ptr<MetropolisStatistics>> statistics_class(m, "MetropolisStatistics",
                                                                                            R"doc(
Move statistics from an equilibrium hard-sphere Metropolis simulation.

Unlike :class:`PackingStatistics`, these counters describe displacement moves,
not RSA insertion attempts.
)doc");
    statistics_class
        .def_readonly("attempted_moves", &MetropolisStatistics::attempted_moves)
        .def_readonly("accepted_moves", &MetropolisStatistics::accepted_moves)
        .def_readonly("rejected_moves", &MetropolisStatistics::rejected_moves)
        .def_readonly("completed_sweeps", &MetropolisStatistics::completed_sweeps)
        .def_readonly("total_runtime_seconds", &MetropolisStatistics::total_runtime_seconds);
    // Computed from the move counters at each access, not stored.
    def_method_property_readonly(statistics_class, "acceptance_rate", &MetropolisStatistics::acceptance_rate);

    py::class_<MetropolisSimulator, std::unique_ptr<MetropolisSimulator>> simulator_class(m, "MetropolisSimulator",
                                                                                         R"doc(
Equilibrate a non-overlapping hard-sphere configuration using Metropolis moves.

Parameters
----------
domain : PackingDomain
    Fixed simulation domain and boundary conditions.
initial_configuration : PackingConfiguration
    Valid, non-overlapping configuration, for example from ``RSASimulator``.
options : MetropolisOptions
    Sweep count, proposal displacement, and seed.

Notes
-----
This sampler holds particle count, radii, and class labels fixed. It is an
equilibrium workflow and is not a continuation of RSA deposition.
)doc");
    simulator_class
        .def(py::init([](std::shared_ptr<MCDomain> domain, std::shared_ptr<SphereConfiguration> initial_configuration,
                         std::shared_ptr<MetropolisOptions> options) {
                 // The start may be a configuration that an RSA simulator still extends,
                 // and the construction polls: its runs wait until the simulator is made.
                 RunningCallScope running{initial_configuration.get()};
                 // The scope above reads the configuration's address before the pointer is moved
                 // from, so the two statements cannot be swapped. If the construction throws,
                 // unwinding drops the mark and the configuration can be used again.
                 return std::make_unique<MetropolisSimulator>(std::move(domain), std::move(initial_configuration),
                                                              std::move(options));
             }),
             py::arg("domain"), py::arg("initial_configuration"), py::arg("options"))
        .def(
            "reset",
            [](MetropolisSimulator& simulator) {
                // Tested before the mark is set, for the same reason as in checked_run(): the mark
                // is on this very simulator.
                refuse_while_running(&simulator, "MetropolisSimulator.reset()");
                // A run from a handler at a poll of the reset would see it half done.
                RunningCallScope running{&simulator};
                simulator.reset();
            },
            "Restore the supplied initial configuration.")
        .def(
            "run",
            [](MetropolisSimulator& simulator) {
                // The simulation and the packaging of its result both happen inside the callable,
                // hence under the marks of checked_run(). The sweep count is read from the
                // options, which stay marked until the callable returns.
                return checked_run(simulator, "MetropolisSimulator.run()", [&] {
                    Result native = simulator.run();
                    return to_package_result(std::move(native), *simulator.options,
                                             simulator.options->number_of_sweeps);
                });
            },
            "Run all configured sweeps and return a PackingResult.")
        .def(
            "run_sweeps",
            [](MetropolisSimulator& simulator, std::uint64_t number_of_sweeps) {
                // The count is unsigned, so a negative Python integer raises TypeError before any
                // check or mark. Zero is accepted and is recorded as zero in the result's
                // metadata.
                return checked_run(simulator, "MetropolisSimulator.run_sweeps()", [&] {
                    Result native = simulator.run_sweeps(number_of_sweeps);
                    return to_package_result(std::move(native), *simulator.options, number_of_sweeps);
                });
            },
            py::arg("number_of_sweeps"), "Run a positive or zero explicit number of sweeps without resetting.");
    def_method_property_readonly(
        simulator_class, "domain", [](const MetropolisSimulator& simulator) { return simulator.domain; },
        "Fixed simulation domain.");
    // Copies the pointer and not the spheres, so Python holds the simulator's live configuration
    // and sees the moves of later sweeps. Code that needs a fixed snapshot has to copy the data
    // itself.
    def_method_property_readonly(
        simulator_class, "sphere_configuration",
        [](const MetropolisSimulator& simulator) { return simulator.sphere_configuration; },
        "Current configuration after accepted displacement moves.");
    def_method_property_readonly(
        simulator_class, "cumulative_displacements", &displacements_to_quantity,
        "Accepted displacement since reset as a quantity of shape (N, 3), including periodic crossings. Returns a "
        "copy.");
    // def_readonly returns a reference into the simulator and keeps the simulator alive with it. A
    // statistics object kept across runs therefore follows the simulator's current counters.
    simulator_class
        .def_readonly("statistics", &MetropolisSimulator::statistics, "Metropolis displacement-move statistics.")
        .def("__repr__", [](const MetropolisSimulator&) { return std::string("<MetropolisSimulator>"); });
}
