/*
 * Lets Python build and query a polydisperse cubic domain whose native core works on bare doubles
 * in meters. The constructor strips units from its arguments and hands the numbers to PYDomain;
 * the getters go the other way, taking a double or a vector from the domain and multiplying a pint
 * unit back on where the value has a dimension. Vectors leave through copy_to_array, so Python
 * gets new arrays and cannot edit the domain through them. That copy polls for interrupts, which
 * is why the import installs the interrupt check and the running-call records before it registers
 * any class.
 */
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bindings/array_copy.hpp"
#include "bindings/method_property.hpp"
#include "bindings/python_interrupt.hpp"
#include "bindings/running_calls.hpp"
#include "bindings/stdout_writer.hpp"
#include "domain/bins_table.hpp"
#include "domain/py_domain.hpp"
#include "runtime/text_stream.hpp"
#include "units/unit_bridge.hpp"

namespace py = pybind11;

namespace {

// The unit is looked up on each call and not kept in a static, since a static Python object would
// be destroyed after the interpreter has shut down.
py::object meter_unit() { return get_unit_registry().attr("meter"); }

// pint parses the attribute name itself.
py::object cubic_meter_unit() { return get_unit_registry().attr("meter**3"); }

// Python evaluates 1.0 / unit through the unit's reflected division, which gives a quantity of
// magnitude 1.0 and not a bare unit. Multiplying by it leaves the numbers as they are: 5.0 becomes
// 5.0 / meter**3.
py::object per_cubic_meter_unit() { return py::float_(1.0) / cubic_meter_unit(); }

// Turns the Python seed argument into the 64-bit seed that sample_radii() takes. None asks for a
// fresh seed, an integer is used as given, and other objects go through Python's own integer
// conversion, whose exceptions pass on to the caller.
std::uint64_t to_seed(const py::handle& seed) {
    if (seed.is_none()) {
        // A random_device yields one unsigned int per call, so a drawn seed spans the range of
        // that type, usually 32 bits, and is then widened.
        std::random_device device;
        return static_cast<std::uint64_t>(device());
    }
    // An int is borrowed without conversion, and so is a bool, which is a subclass of int: True
    // seeds with 1. Anything else is converted as int() would do it, so 3.7 gives 3 and a NumPy
    // integer gives its value.
    py::int_ value = PyLong_Check(seed.ptr()) ? py::reinterpret_borrow<py::int_>(seed)
                                              : py::int_(py::reinterpret_borrow<py::object>(seed));
    // Negative or too large raises Python's OverflowError.
    const unsigned long long converted = PyLong_AsUnsignedLongLong(value.ptr());
    // The all-ones result is both the error marker and the honest conversion of 2**64 - 1, so only
    // a pending Python error tells them apart. Without the second test that largest seed would be
    // refused.
    if (converted == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        // Takes over the pending Python exception, so the caller sees the original OverflowError.
        throw py::error_already_set();
    }
    return static_cast<std::uint64_t>(converted);
}

}  // namespace

PYBIND11_MODULE(domain, m) {
    // Both calls run at import, ahead of the registrations, so that no bound method can reach a
    // polled copy before they are done.
    install_python_interrupt_check();
    RunningCalls::set_up();
    m.doc() = R"doc(
            Polydisperse cubic domain (analytical) with unit handling performed in the pybind11 wrapper.

            This module exposes a native implementation of a cubic simulation domain
            containing a polydisperse population of spherical particles. The numerical
            core works in base SI units (meters), while the Python interface accepts and returns Pint quantities.

            Key conventions
            ---------------
            - All lengths are stored internally in meters.
            - Radii arrays are returned as Pint quantities in meters.
            - Volumes are returned as Pint quantities in meter**3.
            - Number densities are returned as Pint quantities in 1/meter**3.
            - Fractions (number fractions and volume fractions) are dimensionless NumPy arrays.

            The domain is specified by:
            - size: cubic side length
            - radii: per bin particle radii
            - volume_fraction: total occupied volume fraction
            - number_fractions: per bin number fractions (normalized to sum to 1)

            The class provides deterministic conversion from fractional counts to integer
            particle counts using the configured rounding mode.
        )doc";

    // Registered before the class: the constructor's default rounding mode is converted at registration.
    py::enum_<PYDomain::RoundingMode>(m, "RoundingMode", R"doc(
                Rounding mode used when converting expected (non integer) particle counts to integers.

                ``floor`` always rounds down. ``round`` rounds to the nearest
                integer. The selected mode affects particle counts and densities
                derived from the supplied number fractions.
            )doc")
        .value("floor", PYDomain::RoundingMode::floor)
        .value("round", PYDomain::RoundingMode::round);

    // dynamic_attr gives instances a __dict__, so Python code may attach attributes of its own to
    // a domain. The shared_ptr holder has to match the pointer type that the constructor's factory
    // returns.
    py::class_<PYDomain, std::shared_ptr<PYDomain>> domain_class(m, "PercusYevickDomain", py::dynamic_attr(), R"doc(
            Cubic simulation domain containing a polydisperse population of spherical particles.

            The numerical core stores all lengths in meters and all fractions as dimensionless
            floating point values. The wrapper converts Pint quantities to meters on input and
            reconstructs Pint quantities on output.

            Parameters
            ----------
            size : pint.Quantity
                Side length of the cubic domain. Converted to meters internally.
            radii : pint.Quantity[ndarray]
                One dimensional array of particle radii defining the bins. Converted to meters internally.
            volume_fraction : float
                Total occupied volume fraction (dimensionless). Typical range is (0, 1].
            number_fractions : array_like of float
                Number fractions per bin. Must be non negative and sum to a positive value. The
                constructor normalizes them to sum to 1.
            rounding_mode : RoundingMode, default=floor
                Rounding mode used when converting expected counts to integers.

            Notes
            -----
            The model uses number fractions and a total volume fraction as its
            sole specification mechanism. Alternative specifications should use
            separate constructors. Returned arrays are NumPy arrays; quantities
            use SI units (meter, meter**3, 1/meter**3).
            )doc");
    domain_class
        .def(py::init([](const py::object& size, const py::object& radii, const py::object& volume_fraction,
                         const py::object& number_fractions, PYDomain::RoundingMode rounding_mode) {
                 // One refusal object is passed through the four conversions and is asked to raise
                 // only at the end. An ordinary error from a later argument, or from PYDomain's
                 // constructor, therefore comes before anything noted here.
                 ComplexRefusal complex;
                 // The conversions are separate statements and so run in the order of the Python
                 // signature. With both size and radii unusable, the error is the one for size; as
                 // arguments of a single call their order would be left to the compiler.
                 const double size_in_meters = quantity_to_meters(size, "size", complex);
                 std::vector<double> radii_in_meters = quantity_array_to_meters(radii, "radii", complex);
                 const double fraction =
                     float_protocol_to_double(volume_fraction, real_number_refusal("volume_fraction"), complex);
                 std::vector<double> fractions = array_to_vector(number_fractions, complex);
                 // The domain is built as a local first, so its constructor can reject the numbers
                 // before the noted refusal is considered. The two vectors are moved in and must
                 // not be read after this line.
                 PYDomain domain(size_in_meters, std::move(radii_in_meters), fraction, std::move(fractions),
                                 rounding_mode);
                 // Has to stay after the construction: moved up, it would hide the errors that
                 // PYDomain's constructor raises for the same arguments.
                 complex.raise_if_noted();
                 // Only a domain that got past both kinds of error moves to the heap and becomes
                 // owned by the Python object.
                 return std::make_shared<PYDomain>(std::move(domain));
             }),
             py::arg("size"), py::arg("radii"), py::arg("volume_fraction"), py::arg("number_fractions"),
             py::arg("rounding_mode") = PYDomain::RoundingMode::floor, R"doc(
                Create a polydisperse cubic domain.

                All unit conversion is performed by the wrapper:
                - `size` and `radii` must be Pint quantities convertible to meters.
                - `volume_fraction` and `number_fractions` are dimensionless.

                Returns
                -------
                PYDomain
                    A configured domain instance.
            )doc");
    def_method_property_readonly(
        domain_class, "size",
        [](const PYDomain& domain) {
            // The scalar getters fetch the unit into a local before they touch the number. Written
            // as operands of one product, the two would run in an unspecified order, and with it
            // the choice of which error shows first.
            py::object unit = meter_unit();
            return py::float_(domain.size) * unit;
        },
        R"doc(
                PYDomain side length.

                Returns
                -------
                pint.Quantity
                    The cubic side length as a Pint quantity in meters.
            )doc");
    def_method_property_readonly(
        domain_class, "radii",
        [](const PYDomain& domain) {
            // The array getters work the other way round from the scalar ones: the copy is
            // complete before the registry lookup and the multiplication run Python code, so those
            // steps see only the new array and not the domain's vector.
            py::object array = copy_to_array(domain.radii);
            return array * meter_unit();
        },
        R"doc(
                Particle radii bins.

                Returns
                -------
                pint.Quantity[ndarray]
                    One dimensional Pint quantity array of radii in meters.
            )doc");
    def_method_property_readonly(
        domain_class, "volume_fraction", [](const PYDomain& domain) { return domain.volume_fraction; },
        R"doc(
                Total occupied volume fraction.

                Returns
                -------
                float
                    Dimensionless occupied volume fraction used to infer total particle volume.
            )doc");
    // Dimensionless, so the plain array is returned with no unit. It is a new copy on each access:
    // writing to it leaves the domain's fractions, and the counts derived from them, unchanged.
    def_method_property_readonly(
        domain_class, "number_fractions", [](const PYDomain& domain) { return copy_to_array(domain.number_fractions); },
        R"doc(
                Per bin number fractions.

                Returns
                -------
                numpy.ndarray
                    One dimensional array of number fractions (dimensionless). Always normalized to sum to 1.
            )doc");
    def_method_property_readonly(
        domain_class, "volume",
        [](const PYDomain& domain) {
            py::object unit = cubic_meter_unit();
            return py::float_(domain.get_volume()) * unit;
        },
        R"doc(
                PYDomain volume.

                Returns
                -------
                pint.Quantity
                    Total cubic volume in meter**3.
            )doc");
    def_method_property_readonly(
        domain_class, "particle_volumes",
        [](const PYDomain& domain) {
            // A vector returned by value would live until the end of this statement, which covers
            // the whole polled copy. Holding only a pointer to its data beyond the statement would
            // not be enough.
            py::object array = copy_to_array(domain.get_particle_volumes());
            return array * cubic_meter_unit();
        },
        R"doc(
                Per bin particle volumes.

                Returns
                -------
                pint.Quantity[ndarray]
                    One dimensional array of per particle volumes in meter**3 computed as (4/3)π r^3.
            )doc");
    def_method_property_readonly(
        domain_class, "total_particle_volume",
        [](const PYDomain& domain) {
            py::object unit = cubic_meter_unit();
            return py::float_(domain.get_total_particle_volume()) * unit;
        },
        R"doc(
                Total occupied particle volume.

                Returns
                -------
                pint.Quantity
                    Total occupied volume in meter**3 computed as volume_fraction * volume.
            )doc");
    def_method_property_readonly(
        domain_class, "mean_particle_volume_number_weighted",
        [](const PYDomain& domain) {
            py::object unit = cubic_meter_unit();
            return py::float_(domain.get_mean_particle_volume_number_weighted()) * unit;
        },
        R"doc(
                Number weighted mean particle volume.

                Returns
                -------
                pint.Quantity
                    Mean per particle volume in meter**3 computed using number_fractions as weights.
            )doc");
    def_method_property_readonly(
        domain_class, "number_of_particles_total",
        [](const PYDomain& domain) { return domain.get_number_of_particles_total(); },
        R"doc(
                Total inferred particle count.

                This is computed from:
                - total_particle_volume = volume_fraction * volume
                - mean_particle_volume_number_weighted
                and then rounded according to rounding_mode.

                Returns
                -------
                int
                    Total integer particle count.
            )doc");
    // The array's dtype follows the element type of the vector, because copy_to_array deduces it,
    // so integer counts arrive in Python as an integer array and not as floats.
    def_method_property_readonly(
        domain_class, "number_of_particles_per_radius",
        [](const PYDomain& domain) { return copy_to_array(domain.get_number_of_particles_per_radius()); },
        R"doc(
                Per bin integer particle counts.

                Returns
                -------
                numpy.ndarray
                    One dimensional integer array of particle counts per radius bin.
            )doc");
    def_method_property_readonly(
        domain_class, "particle_densities_per_radius",
        [](const PYDomain& domain) {
            // The factor is the quantity 1.0 / meter**3, so this product only attaches the unit
            // and the densities keep their values.
            py::object array = copy_to_array(domain.get_particle_densities_per_radius());
            return array * per_cubic_meter_unit();
        },
        R"doc(
                Per bin number densities.

                Returns
                -------
                pint.Quantity[ndarray]
                    One dimensional array of number densities in 1/meter**3.
            )doc");
    def_method_property_readonly(
        domain_class, "particle_density_total",
        [](const PYDomain& domain) {
            py::object unit = per_cubic_meter_unit();
            return py::float_(domain.get_particle_density_total()) * unit;
        },
        R"doc(
                Total number density over all bins.

                Returns
                -------
                pint.Quantity
                    Total number density in 1/meter**3.
            )doc");
    def_method_property_readonly(
        domain_class, "volume_fraction_per_radius",
        [](const PYDomain& domain) { return copy_to_array(domain.get_volume_fraction_per_radius()); },
        R"doc(
                Per bin occupied volume fractions.

                Returns
                -------
                numpy.ndarray
                    One dimensional array of per bin volume fractions (dimensionless).
            )doc");
    domain_class
        .def(
            "sample_radii",
            [](const PYDomain& domain, std::int64_t number_of_samples, const py::object& seed) {
                // The seed is an argument of the native call, so it is converted first and a bad
                // one raises before any radius is drawn. The count is a signed 64-bit integer: one
                // beyond that range fails pybind11's argument conversion with a TypeError, before
                // this body runs.
                py::object array = copy_to_array(domain.sample_radii(number_of_samples, to_seed(seed)));
                return array * meter_unit();
            },
            py::arg("number_of_samples"), py::arg("seed") = py::none(), R"doc(
                Sample particle radii according to number_fractions.

                Parameters
                ----------
                number_of_samples : int
                    Number of radii draws.
                seed : Optional[int]
                    RNG seed. If None, a non deterministic seed is used.

                Returns
                -------
                pint.Quantity[ndarray]
                    One dimensional Pint quantity array of sampled radii in meters.
            )doc")
        .def(
            "print_bins",
            [](const PYDomain& domain, int precision) {
                StdoutWriter output;
                domain.print_bins(precision, output);
            },
            py::arg("precision") = 6, R"doc(
                Print a per bin table describing the polydisperse population.

                The table is printed in base units and includes:
                - radius (m)
                - per particle volume (m^3)
                - number fraction (dimensionless)
                - volume fraction (dimensionless)
                - particle count (integer)
                - number density (1/m^3)

                Parameters
                ----------
                precision : int, default=6
                    Significant digits used for numeric formatting.

                Returns
                -------
                None
            )doc")
        .def(
            "bins_table",
            [](const PYDomain& domain, int precision) {
                // The table is laid out first because the str needs its final length when it is
                // created. The limit of 127 asks for an ASCII str with one byte per character, so
                // size_to_hold() serves as both character count and byte count. write() must fill
                // exactly that many bytes, with ASCII only.
                const BinsTable table = domain.bins_table(precision);
                // Written straight into the new str, so that the text is held once.
                auto text = py::reinterpret_steal<py::str>(
                    PyUnicode_New(static_cast<Py_ssize_t>(table.size_to_hold()), 127));
                // On failure PyUnicode_New returns null with a Python error set, usually
                // MemoryError. This test has to come before the data pointer is taken from the
                // str.
                if (!text) {
                    throw py::error_already_set();
                }
                // Filling the str in place is allowed only while nothing else refers to it, since
                // a str is immutable once shared. Return it or pass it on only after this write.
                table.write(reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(text.ptr())));
                return text;
            },
            py::arg("precision") = 6, R"doc(
                Return the per bin table as a string.

                Parameters
                ----------
                precision : int, default=6
                    Significant digits used for numeric formatting.

                Returns
                -------
                str
                    Formatted table in base units.
            )doc")
        .def("__repr__", [](const PYDomain& domain) {
            // The size goes through a stream because std::to_string prints a double with six fixed
            // decimals, which would show a side of 2e-7 m as 0.000000. The species count is an
            // integer and has no such problem.
            TextStream size_text;
            size_text << domain.size;
            return "<PercusYevickDomain size=" + size_text.str() + " m, species=" +
                   std::to_string(domain.radii.size()) + ">";
        });
}
