#include <cstddef>
#include <memory>

#include "results/sphere_configuration.hpp"
#include "tests/native/access.hpp"

namespace py = pybind11;

void bind_metropolis_access(py::module_& m) {
    // Python sees configurations read-only; this changes the lengths of a shared
    // configuration in place, as native code holding it could. New entries are
    // zero positions and radii of one nanometre.
    m.def("resize_configuration",
          [](const std::shared_ptr<SphereConfiguration>& configuration, std::size_t positions, std::size_t radii) {
              configuration->center_positions.resize(positions, Vector3d{0.0, 0.0, 0.0});
              configuration->radii_values.resize(radii, 1e-9);
          });
}
