#include <cstddef>
#include <memory>
#include <tuple>
#include <vector>

#include <pybind11/stl.h>

#include "metropolis/metropolis_options.hpp"
#include "results/sphere_configuration.hpp"
#include "tests/native/access.hpp"

namespace py = pybind11;

void bind_metropolis_access(py::module_& m) {
    // A configuration with any values, including the ones the packing module
    // refuses (mismatched lengths, non-positive radii, non-finite positions).
    m.def("metropolis_raw_configuration", [](const std::vector<std::tuple<double, double, double>>& positions,
                                             const std::vector<double>& radii, const std::vector<int>& labels) {
        auto configuration = std::make_shared<SphereConfiguration>();
        for (const auto& [x, y, z] : positions) {
            configuration->center_positions.push_back(Vector3d{x, y, z});
        }
        configuration->radii_values = radii;
        configuration->class_index_values = labels;
        return configuration;
    });
    // Python sees configurations read-only; this changes the lengths of a shared
    // configuration in place, as native code holding it could. New entries are
    // zero positions and radii of one nanometre.
    m.def("metropolis_resize_configuration",
          [](const std::shared_ptr<SphereConfiguration>& configuration, std::size_t positions, std::size_t radii) {
              configuration->center_positions.resize(positions, Vector3d{0.0, 0.0, 0.0});
              configuration->radii_values.resize(radii, 1e-9);
          });
    // Bypasses the setter's check, to reach the simulator's own.
    m.def("metropolis_set_raw_maximum_displacement",
          [](const std::shared_ptr<MetropolisOptions>& options, double value) { options->maximum_displacement = value; });
}
