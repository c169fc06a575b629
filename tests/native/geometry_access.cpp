#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <pybind11/stl.h>

#include "geometry/mc_domain.hpp"
#include "geometry/minimum_image.hpp"
#include "geometry/uniform_unit.hpp"
#include "tests/native/access.hpp"

namespace py = pybind11;

namespace {

using Triple = std::tuple<double, double, double>;

Triple as_tuple(const Vector3d& v) { return {v.x, v.y, v.z}; }

}  // namespace

void bind_geometry_access(py::module_& m) {
    m.def("mt19937_64_outputs", [](std::uint64_t seed, std::size_t count) {
        std::mt19937_64 engine(seed);
        std::vector<std::uint64_t> outputs(count);
        for (auto& w : outputs) {
            w = engine();
        }
        return outputs;
    });
    m.def("uniform_unit_from_output", &uniform_unit_from_output);
    m.def("wrap_position_if_periodic", [](const std::shared_ptr<MCDomain>& domain, const Triple& p) {
        return as_tuple(domain->wrap_position_if_periodic(Vector3d{std::get<0>(p), std::get<1>(p), std::get<2>(p)}));
    });
    m.def("minimum_image_displacement", [](const std::shared_ptr<MCDomain>& domain, double d, double length) {
        return domain->minimum_image_displacement(d, length);
    });
    // Draws `count` positions from one engine seeded with `seed`; returns them
    // with the engine's next output, to show how many outputs were consumed.
    m.def("sample_uniform_positions", [](const std::shared_ptr<MCDomain>& domain, std::uint64_t seed,
                                         double margin, std::size_t count) {
        std::mt19937_64 engine(seed);
        std::vector<Triple> positions;
        for (std::size_t k = 0; k < count; ++k) {
            positions.push_back(as_tuple(domain->sample_uniform_position(engine, margin)));
        }
        return std::make_pair(positions, static_cast<std::uint64_t>(engine()));
    });
    // The engine's next output after a refused draw, to show that the refusal consumed none.
    m.def("next_output_after_refused_sample", [](const std::shared_ptr<MCDomain>& domain, std::uint64_t seed,
                                                 double margin) {
        std::mt19937_64 engine(seed);
        try {
            domain->sample_uniform_position(engine, margin);
        } catch (const std::invalid_argument&) {
            return static_cast<std::uint64_t>(engine());
        }
        throw py::value_error("the draw was not refused.");
    });
    // Whether the minimum image taken of box a still matches box b.
    m.def("minimum_image_matches", [](const std::shared_ptr<MCDomain>& a, const std::shared_ptr<MCDomain>& b) {
        return MinimumImage(*a).matches(*b);
    });
    // A domain with any field values, including ones the packing module refuses.
    m.def("make_raw_domain", [](double x, double y, double z, double volume, bool periodic) {
        return std::make_shared<MCDomain>(MCDomain{x, y, z, volume, periodic});
    });
}
