// The package's packing module: registers the box, the sphere configuration and
// the RSA settings that the simulation modules accept and return through the
// shared type registry, and the package's RSA simulator.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bindings/method_property.hpp"
#include "bindings/python_interrupt.hpp"
#include "bindings/real_argument.hpp"
#include "bindings/running_calls.hpp"
#include "bindings/sphere_copy.hpp"
#include "geometry/mc_domain.hpp"
#include "packing/packing_conversions.hpp"
#include "results/result.hpp"
#include "results/sphere_configuration.hpp"
#include "rsa/options.hpp"
#include "rsa/simulator.hpp"
#include "runtime/text_stream.hpp"
#include "samplers/radius_sampler.hpp"
#include "units/unit_bridge.hpp"

namespace py = pybind11;

namespace {

// One run, handed to the package's Python wrapper as the result module's PackingResult.
py::object run_rsa(Simulator& simulator) {
    // A run adds spheres to the configuration that earlier results of this realisation share.
    refuse_while_running(&simulator, "RSASimulator.run()");
    // The simulator check alone is not enough, since another call may be reading the same
    // configuration through a result that shares it.
    refuse_while_configuration_in_use(simulator.sphere_configuration.get(), "RSASimulator.run()");
    // Names the five objects the run works on for as long as this function lasts. The option
    // setters ask about the same Options address before they store a value, so the pointers must
    // be those of the shared objects, not of copies.
    RunningCallScope running{&simulator, simulator.sphere_configuration.get(), simulator.domain.get(),
                             simulator.radius_sampler.get(), simulator.options.get()};
    // Imported first, so that a missing module fails before the work.
    py::module_::import("Korvane._native.statistics");
    py::module_::import("Korvane._native.result");
    py::object wrapper = py::module_::import("Korvane.monte_carlo.results").attr("PackingResult");
    // The result moves into a shared_ptr, so the Python object keeps it alive after this call
    // returns.
    py::object binding = py::cast(std::make_shared<Result>(simulator.run()));
    // The settings are read after the run but still inside the scope above, where the guarded
    // setters refuse changes.
    const Options& o = *simulator.options;
    py::dict metadata;
    metadata["random_seed"] = o.random_seed;
    metadata["maximum_iterations"] = o.maximum_iterations;
    metadata["target_sphere_count"] = o.target_sphere_count;
    metadata["maximum_consecutive_rejections"] = o.maximum_consecutive_rejections;
    metadata["target_packing_fraction"] = o.target_packing_fraction;
    // Lengths go into the metadata as plain floats, with the unit in the key, rather than as
    // quantities.
    metadata["minimum_gap_m"] = o.minimum_gap;
    metadata["wall_clearance_m"] = o.wall_clearance;
    metadata["grid_cell_size_m"] = o.grid_cell_size;
    metadata["fixed_radius_retry"] = o.fixed_radius_retry;
    return wrapper(py::arg("binding") = binding, py::arg("source") = "rsa", py::arg("run_metadata") = metadata);
}

// Takes the Options object by reference because its address is what identifies it among the
// objects in use; the name only completes the message, as in RSAOptions.minimum_gap.
void refuse_option_change(const Options& o, const char* name) {
    refuse_change_while_in_use(&o, std::string("RSAOptions.") + name);
}

// A property of one length setting, in metres, refused below zero.
void def_length_option(py::class_<Options, std::shared_ptr<Options>>& options, const char* name,
                       double Options::*field) {
    // Both lambdas capture the member pointer and the name by value. The name is a bare pointer,
    // so it must outlive the class, as the string literals passed below do.
    def_method_property(
        options, name, [field](const Options& o) { return meters(o.*field); },
        [field, name](Options& o, const py::handle& value) {
            ComplexRefusal complex;
            // Converting the value calls into Python, where other code may run, so the in-use
            // check comes after it and close to the store. If any step throws, the field keeps its
            // old value.
            const double length = non_negative_length(value, name, complex);
            refuse_option_change(o, name);
            complex.raise_if_noted();
            o.*field = length;
        });
}

}  // namespace

// Registers the classes in the order box, configuration, options, simulator. pybind11 writes each
// signature from the types known at that moment, so the simulator comes after the box and options
// that its constructor names. The interrupt check and the running-call record are set up before
// anything can be called.
PYBIND11_MODULE(packing, m) {
    install_python_interrupt_check();
    RunningCalls::set_up();
    m.doc() = "Simulation box, sphere configuration and RSA settings shared by the simulation modules.";

    // The shared_ptr holder lets Python and a simulator own the same box, so it lives until the
    // last of them lets go.
    py::class_<MCDomain, std::shared_ptr<MCDomain>> domain_class(m, "PackingDomain", R"doc(
Rectangular simulation box with periodic boundaries or hard walls on all axes.

Parameters
----------
box_length_x, box_length_y, box_length_z : pint.Quantity
    Positive edge lengths.
periodic : bool, default=True
    Periodic boundaries when true, hard walls when false.
)doc");
    domain_class
        .def(py::init([](const py::handle& x, const py::handle& y, const py::handle& z, bool periodic) {
                 // One ComplexRefusal serves all three edges and is raised only once the edges and
                 // the volume have passed their own checks.
                 ComplexRefusal complex;
                 auto domain = std::make_shared<MCDomain>();
                 domain->box_length_x = positive_length(x, "box_length_x", complex);
                 domain->box_length_y = positive_length(y, "box_length_y", complex);
                 domain->box_length_z = positive_length(z, "box_length_z", complex);
                 // Three valid edges can still give an unusable product: 1e-110 m each multiplies
                 // to 1e-330, which rounds to zero, 1e-103 m each gives the subnormal 1e-309, and
                 // 1e103 m each overflows to infinity. The edge checks cannot see this, so the
                 // product is tested too.
                 domain->volume = domain->box_length_x * domain->box_length_y * domain->box_length_z;
                 // An infinite, zero or subnormal volume means squared distances or densities
                 // that over- or underflow: the box is out of the range a double can simulate.
                 if (!std::isnormal(domain->volume)) {
                     TextStream text;
                     text << "box volume must be a finite, positive, normal double; box_length_x * box_length_y"
                             " * box_length_z is "
                          << domain->volume << " m^3.";
                     throw py::value_error(text.str());
                 }
                 domain->periodic = periodic;
                 // The last step before the box is handed over; a throw here discards the
                 // half-built object.
                 complex.raise_if_noted();
                 return domain;
             }),
             py::arg("box_length_x"), py::arg("box_length_y"), py::arg("box_length_z"), py::arg("periodic") = true);
    // The edges have no setters, so the volume stored by the constructor remains their product for
    // Python callers. An added setter would have to recompute and recheck it.
    def_method_property_readonly(domain_class, "box_length_x", [](const MCDomain& d) { return meters(d.box_length_x); },
                                 "Edge length along x.");
    def_method_property_readonly(domain_class, "box_length_y", [](const MCDomain& d) { return meters(d.box_length_y); },
                                 "Edge length along y.");
    def_method_property_readonly(domain_class, "box_length_z", [](const MCDomain& d) { return meters(d.box_length_z); },
                                 "Edge length along z.");
    // The stored volume is already in cubic metres, so it is wrapped directly; meters() would
    // label it as a length.
    def_method_property_readonly(
        domain_class, "volume",
        [](const MCDomain& d) { return get_unit_registry().attr("Quantity")(d.volume, "meter**3"); }, "Box volume.");
    def_method_property_readonly(domain_class, "periodic", [](const MCDomain& d) { return d.periodic; },
                                 "True for periodic boundaries, false for hard walls.");
    // Prints the stored edges as bare numbers in metres, whatever unit the caller used to build
    // the box.
    domain_class.def("__repr__", [](const MCDomain& d) {
            TextStream text;
            text << "<PackingDomain " << d.box_length_x << " x " << d.box_length_y << " x " << d.box_length_z
                 << " m, " << (d.periodic ? "periodic" : "walls") << ">";
            return text.str();
        });

    // Held by shared_ptr because a simulator and its results share the configuration rather than
    // copying it.
    py::class_<SphereConfiguration, std::shared_ptr<SphereConfiguration>> configuration_class(m, "PackingConfiguration",
                                                                                             R"doc(
Sphere centres, radii and optional radius-class labels; read-only once made.

Parameters
----------
positions : pint.Quantity, shape (N, 3)
    Sphere centres.
radii : pint.Quantity, shape (N,)
    Positive sphere radii.
class_indices : array-like of int, shape (N,), optional
    Radius class of each sphere (32-bit signed integers). A packing's pair
    correlations need them: pass them when the configuration starts a
    MetropolisSimulator whose result is analysed.
)doc");
    // The shared_ptr that make_configuration returns becomes the holder. The None default reaches
    // its is_none() test and leaves the spheres unlabelled.
    configuration_class.def(py::init(&make_configuration), py::arg("positions"), py::arg("radii"),
                            py::arg("class_indices") = py::none());
    // Since the array is a copy, writing to it leaves the spheres that a simulator or a result
    // shares untouched.
    def_method_property_readonly(
        configuration_class, "positions",
        [](const SphereConfiguration& c) {
            return meters_array(copy_sphere_values(c, &SphereConfiguration::center_positions));
        },
        "Sphere centres as a (N, 3) quantity in metres (a copy).");
    def_method_property_readonly(
        configuration_class, "radii",
        [](const SphereConfiguration& c) {
            return meters_array(copy_sphere_values(c, &SphereConfiguration::radii_values));
        },
        "Sphere radii as a (N,) quantity in metres (a copy).");
    // Labels have no unit, so the copy is returned as a bare array instead of being wrapped as a
    // quantity.
    def_method_property_readonly(
        configuration_class, "class_indices",
        [](const SphereConfiguration& c) { return copy_sphere_values(c, &SphereConfiguration::class_index_values); },
        "Radius-class labels as an int32 array (a copy; empty when unlabelled).");
    // The radii stand for the sphere count here, in len() and in the repr; make_configuration
    // fills positions and radii in step, so either vector would give the same number.
    def_method_property_readonly(
        configuration_class, "number_of_spheres", [](const SphereConfiguration& c) { return c.radii_values.size(); },
        "Number of spheres.");
    // Because Python derives truth from len(), a configuration without spheres is false in a
    // condition; callers that mean "was one given" should compare with None.
    configuration_class
        .def("__len__", [](const SphereConfiguration& c) { return c.radii_values.size(); })
        .def("__repr__", [](const SphereConfiguration& c) {
            return "<PackingConfiguration spheres=" + std::to_string(c.radii_values.size()) +
                   (c.class_index_values.empty() ? ", unlabelled>" : ">");
        });

    // The shared_ptr holder means a simulator reads this very object, so a setting changed from
    // Python reaches the simulator without being passed again.
    py::class_<Options, std::shared_ptr<Options>> options(m, "RSAOptions", R"doc(
Settings of a random sequential addition run.

All settings are keyword arguments of the constructor and read-write properties.

Parameters
----------
random_seed : int, default=0
    Seed of the run's random engine; zero draws one from the system's random device.
maximum_iterations : int, default=1000000
    Bound on the iterations of a run; zero makes no trial.
target_sphere_count : int, default=0
    Stop once this many spheres are placed; zero means no target.
maximum_consecutive_rejections : int, default=10000
    Stop after this many rejections in a row; zero means no limit.
target_packing_fraction : float, default=0.0
    Stop once the packing fraction reaches this value; zero means no target.
minimum_gap : pint.Quantity, default=0 m
    Extra surface-to-surface distance between spheres.
wall_clearance : pint.Quantity, default=0 m
    Extra distance kept from hard walls.
grid_cell_size : pint.Quantity, default=0 m
    Fixed cell size of the neighbour grid; zero chooses it automatically.
fixed_radius_retry : bool, default=False
    Retry each drawn radius until it is placed or a stop setting holds. With
    maximum_consecutive_rejections zero, one radius is retried at most 1000000
    times: that many consecutive rejections end the run.
)doc");
    // The counts and the seed are unsigned 64-bit, so pybind11 refuses a negative integer with
    // TypeError before the body runs. The body fills a fresh Options object, which Python receives
    // only if every check passes.
    options
        .def(py::init([](std::uint64_t random_seed, std::uint64_t maximum_iterations,
                         std::uint64_t target_sphere_count, std::uint64_t maximum_consecutive_rejections,
                         RealArgument<double> target_packing_fraction, const py::object& minimum_gap,
                         const py::object& wall_clearance, const py::object& grid_cell_size,
                         bool fixed_radius_retry) {
                 ComplexRefusal complex;
                 auto o = std::make_shared<Options>();
                 o->random_seed = random_seed;
                 o->maximum_iterations = maximum_iterations;
                 o->target_sphere_count = target_sphere_count;
                 o->maximum_consecutive_rejections = maximum_consecutive_rejections;
                 // The fraction has no unit, so it is read as a real number rather than a length.
                 // NaN and infinities are refused because a stop test against them could not work
                 // as a threshold.
                 const double fraction = target_packing_fraction.get(complex, "target_packing_fraction");
                 require_finite(fraction, "target_packing_fraction");
                 o->target_packing_fraction = fraction;
                 // None stands for 0 m. Using it as the default, here and for the two lengths
                 // below, avoids building a quantity from the unit registry while the module
                 // loads.
                 o->minimum_gap =
                     minimum_gap.is_none() ? 0.0 : non_negative_length(minimum_gap, "minimum_gap", complex);
                 o->wall_clearance =
                     wall_clearance.is_none() ? 0.0 : non_negative_length(wall_clearance, "wall_clearance", complex);
                 o->grid_cell_size =
                     grid_cell_size.is_none() ? 0.0 : non_negative_length(grid_cell_size, "grid_cell_size", complex);
                 o->fixed_radius_retry = fixed_radius_retry;
                 // Raised after all three lengths and the fraction, so a non-finite or negative
                 // setting is reported before a complex one.
                 complex.raise_if_noted();
                 return o;
             }),
             py::kw_only(), py::arg("random_seed") = 0, py::arg("maximum_iterations") = 1000000,
             py::arg("target_sphere_count") = 0, py::arg("maximum_consecutive_rejections") = 10000,
             py::arg("target_packing_fraction") = 0.0, py::arg("minimum_gap") = py::none(),
             py::arg("wall_clearance") = py::none(), py::arg("grid_cell_size") = py::none(),
             py::arg("fixed_radius_retry") = false);
    // The settings; a change is refused while a run or an estimate that uses the options is running.
    def_guarded_field(options, "random_seed", &Options::random_seed);
    def_guarded_field(options, "maximum_iterations", &Options::maximum_iterations);
    def_guarded_field(options, "target_sphere_count", &Options::target_sphere_count);
    def_guarded_field(options, "maximum_consecutive_rejections", &Options::maximum_consecutive_rejections);
    // Written out by hand because the value needs both the complex handling of RealArgument and
    // the finiteness test, which the constructor applies as well; keep the two in step.
    def_method_property(
        options, "target_packing_fraction", [](const Options& o) { return o.target_packing_fraction; },
        [](Options& o, RealArgument<double> real_value) {
            ComplexRefusal complex;
            const double value = real_value.get(complex, "target_packing_fraction");
            require_finite(value, "target_packing_fraction");
            // Asked after the value has been read and checked, so a bad value is reported as such
            // even during a run.
            refuse_option_change(o, "target_packing_fraction");
            complex.raise_if_noted();
            o.target_packing_fraction = value;
        });
    // Lengths are stored in metres and come back as quantities in metres: a gap set as 5 nm reads
    // back as 5e-9 m.
    def_length_option(options, "minimum_gap", &Options::minimum_gap);
    def_length_option(options, "wall_clearance", &Options::wall_clearance);
    def_length_option(options, "grid_cell_size", &Options::grid_cell_size);
    def_guarded_field(options, "fixed_radius_retry", &Options::fixed_radius_retry);
    // Shows just the seed and the iteration bound; the remaining settings are read through their
    // properties.
    options.def("__repr__", [](const Options& o) {
        TextStream text;
        text << "<RSAOptions random_seed=" << o.random_seed << ", maximum_iterations=" << o.maximum_iterations << ">";
        return text.str();
    });
    // The docstring is a literal and cannot follow the constant. Changing the constant stops the
    // build here until the text and this number are updated together.
    static_assert(Simulator::retry_limit_without_rejection_limit == 1000000,
                  "the RSAOptions docstring states the retry limit");

    py::class_<Simulator, std::shared_ptr<Simulator>>(m, "RSASimulator", R"doc(
Random sequential addition of spheres with sampled radii into a box.

The simulator shares the domain, the sampler and the options with the caller and
reads the options at every use. It is seeded once, at construction.

Parameters
----------
domain : PackingDomain
    Simulation box.
radius_sampler : RadiusSampler
    Particle-radius distribution; its bins are the radius classes of the
    packing. A uniform or log-normal sampler needs ``bins`` > 0, else ``run``
    raises RuntimeError.
options : RSAOptions
    Run settings.
)doc")
        .def(py::init([](std::shared_ptr<MCDomain> domain, std::shared_ptr<RadiusSampler> radius_sampler,
                         std::shared_ptr<Options> options) {
                 // Moving hands over the shared pointers without copying the objects behind them,
                 // so the caller's Python objects and the simulator keep referring to the same
                 // box, sampler and options.
                 return std::make_shared<Simulator>(std::move(domain), std::move(radius_sampler), std::move(options));
             }),
             py::arg("domain"), py::arg("radius_sampler"), py::arg("options"), "Create an RSA simulator.")
        .def(
            "reset",
            [](Simulator& simulator) {
                // A run in progress is still adding to the current realisation, so starting a new
                // one is refused before anything is touched.
                refuse_while_running(&simulator, "RSASimulator.reset()");
                simulator.reset();
            },
            "Start a new, empty realisation.")
        .def("run", &run_rsa, R"doc(
Insert spheres until a stop setting holds; does not reset first.

A second run without ``reset`` continues the same realisation, so it returns at
once when the stop setting that ended the first still holds.

Returns
-------
Korvane.monte_carlo.results.PackingResult
    The realisation's packing, with source ``"rsa"`` and the run settings as
    run metadata.
)doc")
        .def("__repr__", [](const Simulator& s) {
            // Counts the spheres of the current realisation, so the number grows over successive
            // runs until a reset.
            return "<RSASimulator spheres=" + std::to_string(s.sphere_configuration->radii_values.size()) + ">";
        });
}
