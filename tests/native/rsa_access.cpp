/*
 * Lets Python tests drive the sphere-insertion simulator and its spatial grid directly and look at
 * their internal state. bind_rsa_access is the entry point and registers the two groups through
 * bind_grid and bind_simulator. Positions cross the boundary as plain (x, y, z) tuples, which
 * as_vector and as_tuple convert. A Simulator is built from a domain, a sampler and options, where
 * the scripted sampler makes the sequence of radii predictable. Some bindings give a second way to
 * compute the simulator's answer, so that a test can compare the two.
 */
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "geometry/mc_domain.hpp"
#include "geometry/minimum_image.hpp"
#include "geometry/uniform_unit.hpp"
#include "results/result.hpp"
#include "results/statistics.hpp"
#include "rsa/options.hpp"
#include "rsa/overlap_query.hpp"
#include "rsa/simulator.hpp"
#include "rsa/spatial_grid_index.hpp"
#include "samplers/radius_sampler.hpp"
#include "tests/native/access.hpp"

namespace py = pybind11;

namespace {

using Triple = std::tuple<double, double, double>;

Vector3d as_vector(const Triple& p) { return Vector3d{std::get<0>(p), std::get<1>(p), std::get<2>(p)}; }
Triple as_tuple(const Vector3d& v) { return {v.x, v.y, v.z}; }

// Test-only sampler: hands out the given radii in turn without touching the
// engine, labels each radius by its first position in the list (or by `labels`).
class SequenceRadiusSampler : public RadiusSampler {
public:
    // Serves both as the cycle that sample_radius walks and as the table that bin_index searches,
    // so changing it affects draws and labels together.
    std::vector<double> radii;
    // Either empty or parallel to radii: bin_index reads it at the position it found in radii, so
    // a non-empty list needs an entry for each radius.
    std::vector<int> labels;
    // Reported exactly as given and not derived from radii, so a test can announce a maximum that
    // differs from the largest radius handed out.
    double maximum;
    // Total radii handed out so far. It keeps counting past the end of the list, since the
    // wrap-around is applied only when indexing.
    std::size_t draws = 0;

    SequenceRadiusSampler(std::vector<double> radii_, std::vector<int> labels_, double maximum_, std::size_t bins)
        : radii(std::move(radii_)), labels(std::move(labels_)), maximum(maximum_) {
        // An empty list would make sample_radius take a remainder by zero and to_bins divide by
        // zero. The check reads the member, because the parameter has already been moved from.
        if (radii.empty()) {
            throw std::invalid_argument("radii must not be empty.");
        }
        // This member belongs to RadiusSampler, so it can't be set in the initializer list above.
        number_of_bins = bins;
    }

    // The post-increment makes the first draw use position 0. With radii {1.0, 2.0, 3.0}, the
    // fourth draw has draws == 3, and 3 % 3 = 0 starts the list again.
    double sample_radius(std::mt19937_64&) override { return radii[draws++ % radii.size()]; }
    double maximum_possible_radius() const override { return maximum; }
    // Exact comparison works for drawn radii because sample_radius returns the stored doubles
    // unchanged; a recomputed radius may miss. For duplicates the first position wins: with radii
    // {0.5, 0.2, 0.5} and labels {7, 8, 9}, 0.5 gives 7 and the 9 is never returned.
    int bin_index(double radius) const override {
        for (std::size_t k = 0; k < radii.size(); ++k) {
            if (radii[k] == radius) {
                return labels.empty() ? static_cast<int>(k) : labels[k];
            }
        }
        // A radius that isn't in the list also yields 0, so this result alone doesn't tell a miss
        // from a match at the first position.
        return 0;
    }
    // Gives each list entry the same weight, without merging duplicates: four radii get 0.25 each,
    // and a value listed twice carries 0.5 over its two entries.
    std::pair<std::vector<double>, std::vector<double>> to_bins() const override {
        return {radii, std::vector<double>(radii.size(), 1.0 / static_cast<double>(radii.size()))};
    }
};

// Copies the record into a new dict, so later insertions don't change what Python already holds.
// The keys are the same names that make_statistics accepts as keyword arguments; a field added to
// one place should be added to the other.
py::dict statistics_fields(const Statistics& s) {
    py::dict d;
    d["attempted_insertions"] = s.attempted_insertions;
    d["accepted_insertions"] = s.accepted_insertions;
    d["rejected_insertions"] = s.rejected_insertions;
    d["consecutive_rejections"] = s.consecutive_rejections;
    d["sphere_count"] = s.sphere_count;
    d["radius_min"] = s.radius_min;
    d["radius_max"] = s.radius_max;
    d["radius_mean"] = s.radius_mean;
    d["radius_median"] = s.radius_median;
    d["radius_std"] = s.radius_std;
    d["packing_fraction_geometry"] = s.packing_fraction_geometry;
    d["packing_fraction_simulator"] = s.packing_fraction_simulator;
    d["total_runtime_seconds"] = s.total_runtime_seconds;
    d["benchmark_start_seconds"] = s.benchmark_start_seconds;
    d["benchmark_end_seconds"] = s.benchmark_end_seconds;
    return d;
}

void bind_grid(py::module_& m) {
    m.def("cell_index_hash", [](std::int64_t ix, std::int64_t iy, std::int64_t iz) {
        return static_cast<std::uint64_t>(CellIndexHasher{}(CellIndex{ix, iy, iz}));
    });

    // module_local keeps this registration private to the extension module, so another module can
    // bind the same C++ type without a clash.
    py::class_<SpatialGridIndex>(m, "SpatialGridIndex", py::module_local())
        .def(py::init([](const std::shared_ptr<MCDomain>& domain, double cell_size) {
            return SpatialGridIndex(*domain, cell_size);
        }))
        .def_readonly("cell_size", &SpatialGridIndex::cell_size)
        .def_readonly("periodic", &SpatialGridIndex::periodic)
        .def_property_readonly("cell_counts",
                               [](const SpatialGridIndex& g) {
                                   return std::make_tuple(g.cell_count_x, g.cell_count_y, g.cell_count_z);
                               })
        .def_property_readonly("occupied_cells", [](const SpatialGridIndex& g) { return g.cells.size(); })
        .def_property_readonly("max_load_factor", [](const SpatialGridIndex& g) { return g.cells.max_load_factor(); })
        .def("cell_index_of",
             [](const SpatialGridIndex& g, const Triple& p) {
                 const CellIndex c = g.cell_index_of(as_vector(p));
                 return std::make_tuple(c.ix, c.iy, c.iz);
             })
        .def("insert", [](SpatialGridIndex& g, std::size_t index, const Triple& p) { g.insert(index, as_vector(p)); })
        // Appends to a copy of `out`, to show that what it held is kept.
        .def(
            "append_neighbor_sphere_indices",
            [](const SpatialGridIndex& g, const Triple& p, long range, std::vector<std::size_t> out) {
                // pybind11 builds `out` from the Python list, so the caller's own list doesn't
                // change and the appended indices are visible only in the returned one.
                g.append_neighbor_sphere_indices(as_vector(p), range, out);
                return out;
            },
            py::arg("position"), py::arg("range"), py::arg("out") = std::vector<std::size_t>{})
        .def("range_covering_distance", &SpatialGridIndex::range_covering_distance);
}

void bind_simulator(py::module_& m) {
    // The squared distance of the overlap tests and the box's own, for comparison.
    m.def("overlap_distances_squared", [](const std::shared_ptr<MCDomain>& domain, const Triple& a, const Triple& b) {
        // The first value comes from MinimumImage, the second from box_distance_squared, for the
        // same two points in the same order.
        return std::make_pair(MinimumImage(*domain).distance_squared(as_vector(a), as_vector(b)),
                              box_distance_squared(*domain, as_vector(a), as_vector(b)));
    });

    // The RadiusSampler base isn't declared to pybind11 here, so Python objects of this class
    // don't convert to shared_ptr<RadiusSampler>; Simulator therefore has a constructor of its own
    // for them. The shared_ptr holder lets Python and a simulator own the same sampler, so `draws`
    // can be read after a run.
    py::class_<SequenceRadiusSampler, std::shared_ptr<SequenceRadiusSampler>>(m, "SequenceRadiusSampler",
                                                                              py::module_local())
        .def(py::init<std::vector<double>, std::vector<int>, double, std::size_t>(), py::arg("radii"),
             py::arg("labels") = std::vector<int>{}, py::arg("maximum_possible_radius") = 0.0,
             py::arg("number_of_bins") = 0)
        .def_readonly("draws", &SequenceRadiusSampler::draws);

    // Options with any field values, including ones RSAOptions refuses.
    m.def(
        "make_raw_options",
        [](std::uint64_t random_seed, std::uint64_t maximum_iterations, std::uint64_t target_sphere_count,
           std::uint64_t maximum_consecutive_rejections, double target_packing_fraction, double minimum_gap,
           double wall_clearance, double grid_cell_size, bool fixed_radius_retry) {
            // The values are matched by position, so they must follow the order Options expects.
            // Neighbouring fields share a type, and swapping two of them would still compile; the
            // Python side avoids such mix-ups by taking keywords only.
            return std::make_shared<Options>(Options{random_seed, maximum_iterations, target_sphere_count,
                                                     maximum_consecutive_rejections, target_packing_fraction,
                                                     minimum_gap, wall_clearance, grid_cell_size, fixed_radius_retry});
        },
        py::kw_only(), py::arg("random_seed") = 1, py::arg("maximum_iterations") = 1000,
        py::arg("target_sphere_count") = 0, py::arg("maximum_consecutive_rejections") = 0,
        py::arg("target_packing_fraction") = 0.0, py::arg("minimum_gap") = 0.0, py::arg("wall_clearance") = 0.0,
        py::arg("grid_cell_size") = 0.0, py::arg("fixed_radius_retry") = false);

    py::class_<Simulator>(m, "Simulator", py::module_local())
        .def(py::init([](std::shared_ptr<MCDomain> domain, std::shared_ptr<SequenceRadiusSampler> sampler,
                         std::shared_ptr<Options> options) {
                 // Overload for the scripted sampler bound above. pybind11 tries the overloads in
                 // the order they are registered and moves on when an argument doesn't convert.
                 return std::make_unique<Simulator>(std::move(domain), std::move(sampler), std::move(options));
             }),
             py::arg("domain"), py::arg("radius_sampler"), py::arg("options"))
        .def(py::init([](std::shared_ptr<MCDomain> domain, std::shared_ptr<RadiusSampler> sampler,
                         std::shared_ptr<Options> options) {
                 // Overload for samplers that reach Python as RadiusSampler, such as those
                 // registered by another module.
                 return std::make_unique<Simulator>(std::move(domain), std::move(sampler), std::move(options));
             }),
             py::arg("domain"), py::arg("radius_sampler"), py::arg("options"))
        .def("reset", &Simulator::reset)
        .def("attempt_single_insertion", &Simulator::attempt_single_insertion)
        .def("attempt_single_insertion_with_radius", &Simulator::attempt_single_insertion_with_radius)
        .def("run", [](Simulator& s) { return std::make_shared<Result>(s.run()); })
        .def("sphere_fits_inside_domain_if_walls",
             [](const Simulator& s, const Triple& p, double r) {
                 return s.sphere_fits_inside_domain_if_walls(as_vector(p), r);
             })
        .def("overlaps_any_existing_sphere",
             [](const Simulator& s, const Triple& p, double r) {
                 return s.overlaps_any_existing_sphere(as_vector(p), r);
             })
        .def("periodic_center_distance_squared",
             [](const Simulator& s, const Triple& a, const Triple& b) {
                 return s.periodic_center_distance_squared(as_vector(a), as_vector(b));
             })
        .def("nonperiodic_center_distance_squared",
             [](const Simulator& s, const Triple& a, const Triple& b) {
                 return s.nonperiodic_center_distance_squared(as_vector(a), as_vector(b));
             })
        .def("rebuild_grid_if_needed", &Simulator::rebuild_grid_if_needed)
        // How the last overlap test answered: "window" (cells looked up), "scan"
        // (every sphere tested) or "none" (nothing stored), and its map lookups.
        .def_property_readonly("last_overlap_path",
                               [](const Simulator& s) {
                                   switch (s.overlap_query.last_path) {
                                       case OverlapQuery::Path::window:
                                           return "window";
                                       case OverlapQuery::Path::scan:
                                           return "scan";
                                       default:
                                           return "none";
                                   }
                               })
        .def_property_readonly("last_overlap_lookups", [](const Simulator& s) { return s.overlap_query.last_lookups; })
        // The decision of a scan of every stored sphere, for comparison.
        .def("overlaps_by_scan",
             [](const Simulator& s, const Triple& p, double r) {
                 // A negative minimum_gap, which make_raw_options lets through, counts as zero
                 // here: -0.1 becomes 0.0, while 0.1 stays 0.1.
                 return OverlapQuery::overlaps_by_scan(*s.domain, *s.sphere_configuration, as_vector(p), r,
                                                       std::max(0.0, s.options->minimum_gap));
             })
        // The next output of the engine, to compare random streams.
        .def("next_engine_output", [](Simulator& s) { return static_cast<std::uint64_t>(s.rng()); })
        .def_property_readonly("statistics", [](const Simulator& s) { return statistics_fields(s.statistics); })
        .def_property_readonly("sphere_configuration", [](const Simulator& s) { return s.sphere_configuration; })
        .def_property_readonly("positions",
                               [](const Simulator& s) {
                                   // Builds a new list on each access, so it is a snapshot,
                                   // whereas sphere_configuration hands out the simulator's own
                                   // shared object.
                                   std::vector<Triple> out;
                                   for (const Vector3d& p : s.sphere_configuration->center_positions) {
                                       out.push_back(as_tuple(p));
                                   }
                                   return out;
                               })
        .def_property_readonly("radii", [](const Simulator& s) { return s.sphere_configuration->radii_values; })
        .def_property_readonly("labels",
                               [](const Simulator& s) { return s.sphere_configuration->class_index_values; })
        .def_readonly("largest_radius_seen", &Simulator::largest_radius_seen)
        .def_readonly("grid_built", &Simulator::grid_built)
        .def_property_readonly("grid_cell_size",
                               [](const Simulator& s) -> py::object {
                                   // Both branches are wrapped in py::object because the
                                   // conditional operator needs a common type. None means that no
                                   // grid exists at the moment.
                                   return s.grid ? py::object(py::float_(s.grid->cell_size)) : py::object(py::none());
                               })
        // The overlap table's spheres (x, y, z, radius) of a cell, and how many it holds.
        .def("overlap_table_cell",
             [](const Simulator& s, const std::tuple<std::int64_t, std::int64_t, std::int64_t>& cell) {
                 std::vector<std::tuple<double, double, double, double>> out;
                 const CellIndex key{std::get<0>(cell), std::get<1>(cell), std::get<2>(cell)};
                 for (const StoredSphere& sphere : s.overlap_query.table().find(key)) {
                     out.emplace_back(sphere.x, sphere.y, sphere.z, sphere.radius);
                 }
                 return out;
             })
        .def_property_readonly("overlap_table_spheres",
                               [](const Simulator& s) -> py::object {
                                   // SIZE_MAX is a marker and not a count, so it becomes None; any
                                   // other value, zero included, is passed on as an integer.
                                   const std::size_t held = s.overlap_query.table().sphere_count();
                                   return held == SIZE_MAX ? py::object(py::none()) : py::object(py::int_(held));
                               })
        // Occupied cells and their indices, in a fixed order of the cells.
        .def_property_readonly("grid_cells", [](const Simulator& s) {
            // std::map sorts by tuple, comparing ix first, then iy, then iz, so (0, 2, 5) precedes
            // (1, 0, 0) whatever the hash order of the grid. The indices inside a cell keep the
            // grid's own order. Without a grid the result is empty.
            std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, std::vector<std::size_t>> cells;
            if (s.grid) {
                for (const auto& [key, indices] : s.grid->cells) {
                    cells[{key.ix, key.iy, key.iz}] = indices;
                }
            }
            return cells;
        });
}

}  // namespace

void bind_rsa_access(py::module_& m) {
    // The random draws of `count` uniform reals alone, for the RSA benchmark's floor.
    m.def("draw_uniform_units", [](std::uint64_t seed, std::size_t count) {
        std::mt19937_64 engine(seed);
        // Returning the sum makes the draws observable, so the compiler can't discard the loop as
        // dead code.
        double sum = 0.0;
        for (std::size_t k = 0; k < count; ++k) {
            sum += draw_uniform_unit(engine);
        }
        return sum;
    });
    bind_grid(m);
    bind_simulator(m);
}
