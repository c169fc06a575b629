#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "geometry/periodic_axis.hpp"
#include "geometry/round_half_away.hpp"
#include "results/pair_distance_rows.hpp"
#include "results/pair_selection.hpp"
#include "results/result.hpp"
#include "tests/native/access.hpp"

namespace py = pybind11;

namespace {

using Triple = std::tuple<double, double, double>;
using Bits = std::vector<std::uint64_t>;

// Doubles travel as their bit patterns, so that NaN payloads and signed zeros survive.
template <typename Function>
Bits map_bits(const Bits& values, Function function) {
    Bits out;
    out.reserve(values.size());
    for (const std::uint64_t bits : values) {
        out.push_back(std::bit_cast<std::uint64_t>(function(std::bit_cast<double>(bits))));
    }
    return out;
}

std::shared_ptr<Result> make_result(const std::shared_ptr<SphereConfiguration>& configuration,
                                    const std::shared_ptr<MCDomain>& domain, std::size_t number_of_classes,
                                    const py::object& statistics) {
    if (!configuration || !domain) {
        throw py::value_error("make_result needs a configuration and a domain.");
    }
    // Statistics is registered by the statistics module; without one the record stays zero.
    const Statistics record = statistics.is_none() ? Statistics{} : statistics.cast<Statistics>();
    return std::make_shared<Result>(domain, configuration, number_of_classes, record);
}

std::shared_ptr<SphereConfiguration> make_raw_configuration(const std::vector<Triple>& positions,
                                                            const std::vector<double>& radii,
                                                            const std::vector<int>& labels) {
    auto configuration = std::make_shared<SphereConfiguration>();
    for (const auto& [x, y, z] : positions) {
        configuration->center_positions.push_back(Vector3d{x, y, z});
    }
    configuration->radii_values = radii;
    configuration->class_index_values = labels;
    return configuration;
}

// What the vector operation `grow` throws for one element more than max_size();
// the length is refused before anything is allocated.
template <typename Grow>
std::string length_error_of(Grow grow) {
    std::vector<double> values;
    try {
        grow(values, values.max_size() + 1);
    } catch (const std::length_error& error) {
        return error.what();
    }
    throw std::logic_error("a vector beyond max_size() was not refused");
}

}  // namespace

void bind_result_access(py::module_& m) {
    // A native Result from a configuration and a box (both shared, not copied),
    // handed to Python as whatever class the shared registry holds for Result.
    m.def("make_result", &make_result, py::arg("configuration"), py::arg("domain"), py::arg("number_of_classes"),
          py::arg("statistics") = py::none());
    // A configuration with sequences of any lengths, which PackingConfiguration refuses.
    m.def("make_raw_configuration", &make_raw_configuration, py::arg("positions"), py::arg("radii"),
          py::arg("labels") = std::vector<int>{});
    // Refills a configuration in place, as a simulator sharing it with a result may do.
    m.def("refill_configuration",
          [](const std::shared_ptr<SphereConfiguration>& configuration, const std::vector<Triple>& positions,
             const std::vector<double>& radii, const std::vector<int>& labels) {
              *configuration = *make_raw_configuration(positions, radii, labels);
          },
          py::arg("configuration"), py::arg("positions"), py::arg("radii"), py::arg("labels"));
    m.def("round_half_away_from_zero_bits", [](const Bits& x) { return map_bits(x, round_half_away_from_zero); });
    m.def("std_round_bits", [](const Bits& x) { return map_bits(x, [](double v) { return std::round(v); }); });
    // Per displacement: PeriodicAxis's image, the box's minimum image and the
    // plain d - L * std::round(d / L), as bits.
    m.def("minimum_image_bits", [](double length, const Bits& d) {
        const PeriodicAxis axis(length);
        const MCDomain box{length, length, length, 1.0, true};
        return std::make_tuple(map_bits(d, [&](double v) { return axis.image(v); }),
                               map_bits(d, [&](double v) { return box.minimum_image_displacement(v, length); }),
                               map_bits(d, [&](double v) { return v - length * std::round(v / length); }));
    });
    // The capped selection's decoding, for any increasing indices below P.
    m.def(
        "decode_pair_indices",
        [](const std::vector<std::uint64_t>& indices, std::uint64_t number_of_spheres) {
            const std::uint64_t pairs = number_of_spheres < 2 ? 0 : number_of_pairs(number_of_spheres);
            for (std::size_t t = 0; t < indices.size(); ++t) {
                if (indices[t] >= pairs || (t > 0 && indices[t] <= indices[t - 1])) {
                    throw py::value_error("indices must increase and be below the number of pairs.");
                }
            }
            std::vector<std::pair<std::uint64_t, std::uint64_t>> decoded;
            visit_sorted_pair_indices(indices, number_of_spheres,
                                      [&](std::uint64_t i, std::uint64_t j) { decoded.emplace_back(i, j); });
            return decoded;
        },
        py::arg("indices"), py::arg("number_of_spheres"));
    m.def(
        "sample_pair_indices",
        [](std::uint64_t pairs, std::uint64_t maximum_pairs, std::uint64_t random_seed) {
            if (maximum_pairs > pairs) {
                throw py::value_error("maximum_pairs must not exceed pairs.");
            }
            return sample_pair_indices(pairs, maximum_pairs, random_seed);
        },
        py::arg("pairs"), py::arg("maximum_pairs"), py::arg("random_seed"));
    // The pairs the product's selection visits, uncapped runs taken apart.
    m.def("visited_pairs", [](std::uint64_t number_of_spheres, std::uint64_t maximum_pairs, std::uint64_t random_seed) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
        visit_unordered_pairs(
            number_of_spheres, maximum_pairs, random_seed, PairDistanceRows::block_size,
            [&](std::uint64_t i, std::uint64_t first, std::uint64_t count) {
                for (std::uint64_t j = first; j < first + count; ++j) {
                    pairs.emplace_back(i, j);
                }
            },
            [&](std::uint64_t i, std::uint64_t j) { pairs.emplace_back(i, j); });
        return pairs;
    });
    // The runs (i, first, count) of the uncapped pass, with the product's run length.
    m.def("visited_pair_runs", [](std::uint64_t number_of_spheres) {
        std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> runs;
        visit_unordered_pairs(
            number_of_spheres, 0, 0, PairDistanceRows::block_size,
            [&](std::uint64_t i, std::uint64_t first, std::uint64_t count) { runs.emplace_back(i, first, count); },
            [](std::uint64_t, std::uint64_t) {});
        return runs;
    });
    m.attr("pair_run_length") = PairDistanceRows::block_size;
    m.def("compute_pair_sampling_scale", [](const Result& result, std::size_t number_of_spheres,
                                            std::size_t pairs_examined) {
        return result.compute_pair_sampling_scale(number_of_spheres, pairs_examined);
    });
    m.def("count_particles_per_class", [](const Result& result) { return result.count_particles_per_class(); });
    m.def("apply_minimum_image", [](const Result& result, const Triple& d) {
        const Vector3d v = result.apply_minimum_image(Vector3d{std::get<0>(d), std::get<1>(d), std::get<2>(d)});
        return Triple{v.x, v.y, v.z};
    });
    m.def("get_radial_grid", [](const Result& result, std::size_t number_of_bins) {
        const RadialGrid grid = result.get_radial_grid(number_of_bins);
        return std::make_tuple(grid.r_max, grid.bin_width, grid.bin_centers, grid.shell_volumes);
    });
    m.def("get_uncorrelated_Cij", [](const Result& result, std::size_t n_bins) {
        return result.get_uncorrelated_Cij(n_bins);
    });
    // libstdc++'s own texts for the operations whose length errors the memory checks keep.
    m.def("vector_length_errors", [] {
        return std::map<std::string, std::string>{
            {"construction", length_error_of([](std::vector<double>& v, std::size_t n) { v = std::vector<double>(n); })},
            {"assign", length_error_of([](std::vector<double>& v, std::size_t n) { v.assign(n, 0.0); })},
            {"reserve", length_error_of([](std::vector<double>& v, std::size_t n) { v.reserve(n); })},
            {"resize", length_error_of([](std::vector<double>& v, std::size_t n) { v.resize(n); })},
        };
    });
    // The ordered histogram on the result's own grid, with the pairs examined.
    m.def("build_partial_histogram_ordered", [](const Result& result, std::size_t n_bins, std::size_t maximum_pairs,
                                                std::size_t random_seed) {
        result.validate_partial_pair_inputs(n_bins);
        const RadialGrid grid = result.get_radial_grid(n_bins);
        std::size_t pairs_examined = 0;
        Result::Histogram histogram = result.build_partial_histogram_ordered(
            n_bins, grid.r_max, grid.bin_width, maximum_pairs, random_seed, pairs_examined);
        return std::make_pair(std::move(histogram), pairs_examined);
    });
}
