/*
 * Exposes the radius samplers to Python as classes that take and return Pint quantities, while the
 * C++ samplers work in metres. A constructor converts its arguments one after another, lengths to
 * metres, builds the sampler, and only then raises a complex-number refusal noted on the way.
 * Reading runs the other way: the bins are copied into new arrays and the radii get the registry's
 * metre, and the histogram is drawn from that same result. Reading bins marks the sampler as in
 * use, and the setter for the bin count checks that mark before it changes anything.
 */
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/array_copy.hpp"
#include "bindings/method_property.hpp"
#include "bindings/python_interrupt.hpp"
#include "bindings/real_argument.hpp"
#include "bindings/running_calls.hpp"
#include "samplers/constant.hpp"
#include "samplers/discrete.hpp"
#include "samplers/log_normal.hpp"
#include "samplers/normal.hpp"
#include "samplers/radius_sampler.hpp"
#include "samplers/uniform.hpp"
#include "units/unit_bridge.hpp"

namespace py = pybind11;

namespace {

// Metres of a quantity through the package registry's own unit; no type test, so a
// plain number fails with the host's AttributeError.
double registry_meters(const py::object& registry, const py::handle& length, const std::string& name,
                       ComplexRefusal& complex) {
    return length_in_unit(length, registry.attr("meter"), name, complex);
}

// The sampler's representative radii as a metre quantity and its weights, both fresh arrays.
std::pair<py::object, py::array_t<double>> bins_in_meters(const py::object& registry, const RadiusSampler& sampler) {
    // to_bins reads the sampler's edges between interrupt checks, where Python
    // code may run: it must not change them meanwhile.
    const auto [radii, weights] = [&] {
        // The mark lasts until the lambda returns, so a signal handler that calls
        // set_number_of_bins() on this sampler during to_bins() is refused. The copies below work
        // from the lambda's result and need no mark.
        const RunningCallScope reading{&sampler};
        return sampler.to_bins();
    }();
    py::array_t<double> radii_array = copy_to_array(radii);
    py::array_t<double> weights_array = copy_to_array(weights);
    py::object meter = registry.attr("meter");
    // Multiplying the array by the registry's unit runs Python's own operator and gives a Pint
    // quantity. The weights are dimensionless and stay a plain array.
    return {radii_array * meter, weights_array};
}

// Draws one bar per radius class, with the converted radius as its position and the weight as its
// height. No bar width is set here, so matplotlib's default of 0.8 applies in the axis unit: a
// class at 50 nm spans 49.6 to 50.4 nm unless the caller passes width.
py::object plot_histogram(const py::object& registry, const RadiusSampler& sampler, py::object ax,
                          const py::object& unit, const py::kwargs& kwargs) {
    const auto [quantity, weights_array] = bins_in_meters(registry, sampler);
    // Converted before matplotlib is touched, so a bad unit draws nothing.
    py::object x = quantity.attr("to")(unit).attr("magnitude");
    // pyplot is imported only when no axes are given, so a caller with its own axes does not go
    // through pyplot's current figure. gca() creates a figure and axes when there are none.
    if (ax.is_none()) {
        ax = py::module_::import("matplotlib.pyplot").attr("gca")();
    }
    // Positions and heights are passed by position, so a caller's keyword x or height clashes with
    // them and raises TypeError.
    ax.attr("bar")(x, weights_array, **kwargs);
    py::object unit_text = unit;
    // The label is joined with Python's string addition, which needs a str on both sides. A unit
    // given as text appears as the caller typed it, while a unit object is turned into its text
    // first: the default gives "particle radius (nanometer)".
    if (!PyUnicode_Check(unit.ptr())) {
        unit_text = py::str(unit);
    }
    ax.attr("set_xlabel")(py::str("particle radius (") + unit_text + py::str(")"));
    ax.attr("set_ylabel")("number fraction");
    return ax;
}

// The prefix brings the opening bracket and class name, and this adds the count and the closing
// bracket: 20 bins give "<UniformRadiusSampler bins=20>". The count is read on each call, so the
// text follows later changes.
std::string repr_with_bins(const char* prefix, const RadiusSampler& sampler) {
    return prefix + std::to_string(sampler.get_number_of_bins()) + ">";
}

}  // namespace

PYBIND11_MODULE(samplers, m) {
    // This and the next call run while the module loads, before Python can reach a binding that
    // polls for interrupts or marks a sampler as in use.
    install_python_interrupt_check();
    RunningCalls::set_up();
    // Fetched before anything is registered, so a missing registry leaves no classes behind.
    py::object registry = get_unit_registry();

    m.doc() = "Radius sampler classes for RSA simulations with optional radius binning.";

    // Registered before the concrete samplers, because pybind11 must know a base class when a
    // derived one names it. It has no init, so Python cannot construct it directly. The shared_ptr
    // holder lets C++ code keep a sampler alive after Python drops its reference.
    py::class_<RadiusSampler, std::shared_ptr<RadiusSampler>> sampler_class(m, "RadiusSampler", R"doc(
Base class for particle-radius distributions.

Notes
-----
Concrete samplers generate radii in SI units internally. Their Python
constructors accept Pint quantities and ``to_bins`` returns radii in meters.
)doc");
    sampler_class
        .def(
            "set_number_of_bins",
            [](RadiusSampler& sampler, std::size_t bins) {
                // Checked before the change, so a refused call leaves the bin count as it was. The
                // unsigned parameter makes pybind11 reject a negative count with TypeError before
                // this body runs.
                refuse_call_while_in_use(&sampler, "RadiusSampler.set_number_of_bins()");
                sampler.set_number_of_bins(bins);
            },
            py::arg("bins"), R"doc(
Set the number of discrete radius bins.

Parameters
----------
bins : int
    Number of bins. A value of zero disables binning.
)doc");
    def_method_property_readonly(sampler_class, "number_of_bins", &RadiusSampler::get_number_of_bins,
                                 "int: Number of bins; zero means that binning is disabled.");
    // The lambdas capture the registry by value: each holds its own reference, which outlives the
    // local variable of the module's initialisation.
    sampler_class
        .def(
            "to_bins",
            [registry](const RadiusSampler& sampler) { return bins_in_meters(registry, sampler); },
            R"doc(
Convert the distribution to representative discrete radius classes.

Returns
-------
radii : pint.Quantity, shape (n_bins,)
    Representative radii in meters.
weights : numpy.ndarray, shape (n_bins,)
    Normalized probability weights.
)doc")
        .def(
            "plot_histogram",
            [registry](const RadiusSampler& sampler, py::object ax, py::object unit, const py::kwargs& kwargs) {
                return plot_histogram(registry, sampler, std::move(ax), unit, kwargs);
            },
            py::arg("ax") = py::none(), py::arg("unit") = "nanometer", R"doc(
Plot the binned radius distribution as a probability-mass histogram.

The bars show the representative radius classes and normalized number
fractions returned by :meth:`to_bins`. Continuous samplers therefore require
``bins`` to be positive.

Parameters
----------
ax : matplotlib.axes.Axes, optional
    Axes receiving the bars. The current axes are used when omitted.
unit : str or pint.Unit, default="nanometer"
    Unit used on the radius axis.
**kwargs
    Additional keyword arguments forwarded to :meth:`matplotlib.axes.Axes.bar`.

Returns
-------
matplotlib.axes.Axes
    The axes containing the histogram.
)doc");

    py::class_<Constant, RadiusSampler, std::shared_ptr<Constant>>(m, "ConstantRadiusSampler", R"doc(
Radius sampler that always returns one radius.

Parameters
----------
radius : pint.Quantity
    Particle radius.
bins : int, default=0
    Optional number of radius bins.
)doc")
        .def(py::init([](const py::object& radius, int bins) {
                 // Collects complex arguments met during conversion instead of raising at once.
                 // Because raise_if_noted() comes after the sampler is built, an error from
                 // another conversion or from the sampler's constructor takes precedence. It must
                 // still run before the return, or a sampler built from a refused argument would
                 // reach Python.
                 ComplexRefusal complex;
                 const double r = length_to_meters(radius, "radius", complex);
                 auto sampler = std::make_shared<Constant>(r, bins);
                 complex.raise_if_noted();
                 return sampler;
             }),
             py::arg("radius"), py::arg("bins") = 0, "Create a constant-radius sampler.")
        .def("__repr__",
             [](const Constant& sampler) { return repr_with_bins("<ConstantRadiusSampler bins=", sampler); });

    py::class_<Uniform, RadiusSampler, std::shared_ptr<Uniform>>(m, "UniformRadiusSampler", R"doc(
Uniform distribution of particle radii.

Parameters
----------
minimum_radius, maximum_radius : pint.Quantity
    Inclusive bounds of the radius distribution.
bins : int, default=0
    Optional number of radius bins.
)doc")
        .def(py::init([](const py::object& minimum_radius, const py::object& maximum_radius, int bins) {
                 ComplexRefusal complex;
                 // Converted in separate statements because C++ leaves the order of function
                 // arguments unspecified. This way, when both bounds are bad, the error names
                 // minimum_radius.
                 const double lo = length_to_meters(minimum_radius, "minimum_radius", complex);
                 const double hi = length_to_meters(maximum_radius, "maximum_radius", complex);
                 auto sampler = std::make_shared<Uniform>(lo, hi, bins);
                 complex.raise_if_noted();
                 return sampler;
             }),
             py::arg("minimum_radius"), py::arg("maximum_radius"), py::arg("bins") = 0,
             "Create a uniform radius sampler.")
        .def("__repr__",
             [](const Uniform& sampler) { return repr_with_bins("<UniformRadiusSampler bins=", sampler); });

    py::class_<LogNormal, RadiusSampler, std::shared_ptr<LogNormal>>(m, "LogNormalRadiusSampler", R"doc(
Log-normal distribution of strictly positive particle radii.

Parameters
----------
median_radius : pint.Quantity
    Median radius.
geometric_standard_deviation : float
    Multiplicative standard deviation; must exceed one.
maximum_radius_clip : pint.Quantity
    Upper radius cutoff.
bins : int, default=0
    Optional number of radius bins.
)doc")
        .def(py::init([registry](const py::object& median_radius, RealArgument<double> real_deviation,
                                 const py::object& maximum_radius_clip, int bins) {
                 ComplexRefusal complex;
                 const double median = registry_meters(registry, median_radius, "median_radius", complex);
                 const double geometric_standard_deviation =
                     real_deviation.get(complex, "geometric_standard_deviation");
                 // Written as a negated test so that NaN is refused too.
                 if (!(geometric_standard_deviation > 1.0)) {
                     // Thrown before the clip is converted, so a bad deviation is reported ahead
                     // of a bad clip, and ahead of a complex median that was only noted. Exactly 1
                     // is refused as well, since its logarithm would make sigma 0.
                     throw py::value_error("geometric_standard_deviation must be > 1.");
                 }
                 // The median's sign is not tested: 0 gives mu = -inf, a negative median a NaN mu.
                 const double mu = std::log(median);
                 // The distribution is described by the logarithm of the radius in metres. A
                 // median of 100 nm with a deviation of 2 gives mu = ln(1e-7), about -16.12, and
                 // sigma = ln 2, about 0.693, so before clipping about 68% of radii lie between 50
                 // and 200 nm.
                 const double sigma = std::log(geometric_standard_deviation);
                 const double clip = length_to_meters(maximum_radius_clip, "maximum_radius_clip", complex);
                 auto sampler = std::make_shared<LogNormal>(mu, sigma, clip, bins);
                 complex.raise_if_noted();
                 return sampler;
             }),
             py::arg("median_radius"), py::arg("geometric_standard_deviation"), py::arg("maximum_radius_clip"),
             py::arg("bins") = 0)
        .def("__repr__",
             [](const LogNormal& sampler) { return repr_with_bins("<LogNormalRadiusSampler bins=", sampler); });

    py::class_<Discrete, RadiusSampler, std::shared_ptr<Discrete>>(m, "DiscreteRadiusSampler", R"doc(
Finite set of particle radii with explicit probability weights.

Parameters
----------
radii : pint.Quantity, shape (n,)
    Discrete radius values.
weights : array-like, shape (n,)
    Non-negative relative probabilities. They are normalized internally.
)doc")
        .def(py::init([](const py::object& radii, RealArgument<std::vector<double>> real_weights) {
                 ComplexRefusal complex;
                 // Weights are converted before radii, so they are reported first when both are
                 // bad. The wrapper is not read again, which allows its vector to be moved from.
                 std::vector<double> weights = std::move(real_weights.get(complex, "weights"));
                 std::vector<double> r = quantity_iterable_to_vector(radii, py::str("meter"), "radii", complex);
                 // Radii and weights are paired by index, so three radii with two weights raise
                 // ValueError. Two empty inputs pass this test and go on to the sampler's
                 // constructor.
                 if (r.size() != weights.size()) {
                     throw py::value_error("radii and weights must have the same length.");
                 }
                 auto sampler = std::make_shared<Discrete>(std::move(r), std::move(weights));
                 complex.raise_if_noted();
                 return sampler;
             }),
             py::arg("radii"), py::arg("weights"), "Create a discrete radius sampler.")
        .def("__repr__",
             [](const Discrete& sampler) { return repr_with_bins("<DiscreteRadiusSampler bins=", sampler); });

    py::class_<Normal, RadiusSampler, std::shared_ptr<Normal>>(m, "NormalRadiusSampler", R"doc(
Normal radii conditioned to be strictly positive, then clipped at the upper bound.

Parameters
----------
mean, standard_deviation : pint.Quantity
    Location and scale of the underlying normal distribution. The mean must
    be non-negative; the standard deviation must be non-negative. A zero
    standard deviation requires a positive mean. These are not the moments
    of the conditioned, clipped distribution.
maximum_clip : pint.Quantity, optional
    Upper radius cutoff. Defaults to ``mean + 5 * standard_deviation``.
bins : int, default=0
    Optional number of radius bins.
)doc")
        .def(py::init([registry](const py::object& mean, const py::object& standard_deviation,
                                 py::object maximum_clip, int bins) {
                 ComplexRefusal complex;
                 const double mu = registry_meters(registry, mean, "mean", complex);
                 const double s = registry_meters(registry, standard_deviation, "standard_deviation", complex);
                 // The negated comparison catches NaN and both infinities, and the second test
                 // catches finite negatives such as -1e-9. Zero passes, and so does -0.0, which
                 // does not compare below 0.0.
                 if (!(std::abs(s) <= std::numeric_limits<double>::max()) || 0.0 > s) {
                     throw py::value_error("standard_deviation must be >= 0 and finite.");
                 }
                 // Reached only with an accepted deviation. A mean of 100 nm and a deviation of 10
                 // nm give a clip of 150 nm, which the conversion below turns into 1.5e-7, the
                 // same path a clip from the caller takes.
                 if (maximum_clip.is_none()) {
                     // On the quantities as passed, so that pint reconciles their units.
                     maximum_clip = mean + py::float_(5.0) * standard_deviation;
                 }
                 const double clip = registry_meters(registry, maximum_clip, "maximum_clip", complex);
                 auto sampler = std::make_shared<Normal>(mu, s, clip, bins);
                 complex.raise_if_noted();
                 return sampler;
             }),
             py::arg("mean"), py::arg("standard_deviation"), py::arg("maximum_clip") = py::none(),
             py::arg("bins") = 0, "Create a positive-conditioned, upper-clipped normal radius sampler.")
        .def("__repr__",
             [](const Normal& sampler) { return repr_with_bins("<NormalRadiusSampler bins=", sampler); });
}
