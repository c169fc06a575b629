/*
 * Lets Python tests build Statistics records with chosen field values and exercise their benchmark
 * timing. Both bindings start from a value-initialized record, so fields that aren't set keep
 * their initial values.
 */
#include <pybind11/stl.h>

#include "results/statistics.hpp"
#include "tests/native/access.hpp"

namespace py = pybind11;

void bind_statistics_access(py::module_& m) {
    // A record filled from keyword arguments and handed to Python by value:
    // it arrives as whatever class the shared registry holds for Statistics.
    m.def("make_statistics", [](const py::kwargs& fields) {
        Statistics statistics{};
        for (auto item : fields) {
            const auto name = item.first.cast<std::string>();
            const py::handle value = item.second;
// Stringizing the field ties the accepted keyword to the member's name, and decltype picks the
// conversion: radius_min=2 arrives as the double 2.0. The `continue` must act on the loop over the
// arguments, so wrapping the body in do/while would break it: a matched name would then fall
// through to the key_error.
#define KORVANE_FIELD(field)                          \
    if (name == #field) {                             \
        statistics.field = value.cast<decltype(statistics.field)>(); \
        continue;                                     \
    }
            KORVANE_FIELD(attempted_insertions)
            KORVANE_FIELD(accepted_insertions)
            KORVANE_FIELD(rejected_insertions)
            KORVANE_FIELD(consecutive_rejections)
            KORVANE_FIELD(sphere_count)
            KORVANE_FIELD(radius_min)
            KORVANE_FIELD(radius_max)
            KORVANE_FIELD(radius_mean)
            KORVANE_FIELD(radius_median)
            KORVANE_FIELD(radius_std)
            KORVANE_FIELD(packing_fraction_geometry)
            KORVANE_FIELD(packing_fraction_simulator)
            KORVANE_FIELD(total_runtime_seconds)
            KORVANE_FIELD(benchmark_start_seconds)
            KORVANE_FIELD(benchmark_end_seconds)
#undef KORVANE_FIELD
            throw py::key_error("unknown Statistics field: " + name);
        }
        return statistics;
    });
    // start_benchmark/end_benchmark on a record, returning (start, end, runtime).
    m.def("benchmark_stamps", [](double start, bool restart) {
        Statistics statistics{};
        // Planted first so that, without a restart, end_benchmark works from a start the test has
        // chosen.
        statistics.benchmark_start_seconds = start;
        if (restart) {
            statistics.start_benchmark();
        }
        statistics.end_benchmark();
        return py::make_tuple(statistics.benchmark_start_seconds, statistics.benchmark_end_seconds,
                              statistics.total_runtime_seconds);
    });
}
