#include <cerrno>
#include <iostream>
#include <memory>
#include <string>

#include <pybind11/pybind11.h>

#include "results/statistics.hpp"
#include "runtime/text_stream.hpp"

namespace py = pybind11;

namespace {

// A failed write leaves std::cout failed, and every later table would then be
// dropped without a word. The failure is raised as OSError with its errno, as
// Python raises for its own writes, and std::cout is left as a print that
// succeeds leaves it: no error, width 0.
void print_table(const Statistics& statistics) {
    errno = 0;
    statistics.print();
    if (!std::cout.fail()) {
        return;
    }
    const int error = errno != 0 ? errno : EIO;
    std::cout.clear();
    // A failed insertion leaves the width it was given.
    std::cout.width(0);
    errno = error;
    PyErr_SetFromErrno(PyExc_OSError);
    throw py::error_already_set();
}

}  // namespace

PYBIND11_MODULE(statistics, m) {
    py::class_<Statistics, std::unique_ptr<Statistics>>(m, "PackingStatistics", R"doc(
Summary statistics from an RSA simulation.

Attributes
----------
sphere_count : int
    Number of accepted spheres.
packing_fraction_geometry : float
    Packing fraction calculated from accepted sphere volumes.
total_runtime_seconds : float
    Wall-clock runtime of the simulation.
)doc")
        .def_readonly("attempted_insertions", &Statistics::attempted_insertions)
        .def_readonly("accepted_insertions", &Statistics::accepted_insertions)
        .def_readonly("rejected_insertions", &Statistics::rejected_insertions)
        .def_readonly("consecutive_rejections", &Statistics::consecutive_rejections)
        .def_readonly("sphere_count", &Statistics::sphere_count)
        .def_readonly("packing_fraction_geometry", &Statistics::packing_fraction_geometry)
        .def_readonly("packing_fraction_simulator", &Statistics::packing_fraction_simulator)
        .def_readonly("radius_min", &Statistics::radius_min)
        .def_readonly("radius_max", &Statistics::radius_max)
        .def_readonly("radius_mean", &Statistics::radius_mean)
        .def_readonly("radius_median", &Statistics::radius_median)
        .def_readonly("radius_std", &Statistics::radius_std)
        .def_readonly("total_runtime_seconds", &Statistics::total_runtime_seconds)
        .def("print", &print_table, "Print a human-readable statistics summary.")
        .def("__repr__", [](const Statistics& statistics) {
            TextStream text;
            text << "<PackingStatistics spheres=" << statistics.sphere_count
                 << ", packing_fraction=" << statistics.packing_fraction_geometry << ">";
            return text.str();
        });
}
