#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

#include <pybind11/stl.h>

#include "geometry/mc_domain.hpp"
#include "rsa/spatial_grid_index.hpp"
#include "tests/native/access.hpp"

namespace py = pybind11;

namespace {

using Triple = std::tuple<double, double, double>;

Vector3d as_vector(const Triple& p) { return Vector3d{std::get<0>(p), std::get<1>(p), std::get<2>(p)}; }

}  // namespace

void bind_rsa_access(py::module_& m) {
    m.def("cell_index_hash", [](std::int64_t ix, std::int64_t iy, std::int64_t iz) {
        return static_cast<std::uint64_t>(CellIndexHasher{}(CellIndex{ix, iy, iz}));
    });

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
                g.append_neighbor_sphere_indices(as_vector(p), range, out);
                return out;
            },
            py::arg("position"), py::arg("range"), py::arg("out") = std::vector<std::size_t>{})
        .def("range_covering_distance", &SpatialGridIndex::range_covering_distance);
}
