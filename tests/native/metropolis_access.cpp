#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "geometry/mc_domain.hpp"
#include "geometry/vector3d.hpp"
#include "metropolis/metropolis_cell_list.hpp"
#include "metropolis/metropolis_options.hpp"
#include "metropolis/metropolis_simulator.hpp"
#include "results/sphere_configuration.hpp"
#include "tests/native/access.hpp"

namespace py = pybind11;

void bind_metropolis_access(py::module_& m) {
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
    // False keeps the moves on the scan of all spheres, to compare the two chains.
    m.def("metropolis_use_cell_list",
          [](MetropolisSimulator& simulator, bool enabled) { simulator.cell_list.enabled = enabled; });
    // The constructor's validation of any configuration, with the cells allowed
    // or not: its message (None when valid) and whether the cells were used.
    m.def("metropolis_validation",
          [](const std::shared_ptr<MCDomain>& domain, const std::shared_ptr<SphereConfiguration>& configuration,
             bool use_cells) {
              auto options = std::make_shared<MetropolisOptions>();
              options->maximum_displacement = 1.0;
              MetropolisSimulator simulator(domain, std::make_shared<SphereConfiguration>(), options);
              simulator.initial_configuration = copy_configuration(configuration);
              simulator.cell_list.enabled = use_cells;
              MetropolisCellList probe;
              probe.enabled = use_cells;
              const bool cells_used = probe.build(*domain, configuration->center_positions, configuration->radii_values);
              std::optional<std::string> message;
              try {
                  simulator.validate_initial_configuration();
              } catch (const std::invalid_argument& error) {
                  message = error.what();
              }
              return std::make_pair(message, cells_used);
          });
    // Whether the last run answered its moves from the cells, and how many
    // spheres it left off them.
    m.def("metropolis_cell_list_state", [](const MetropolisSimulator& simulator) {
        return std::make_pair(simulator.cell_list.active(), simulator.cell_list.unfiled_count());
    });
}
