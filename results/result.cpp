/*
 * Turns a finished packing into per-class volumes and fractions, per-class counts and the radial
 * bins of the pair operations, and estimates the memory that pair work needs. Construction checks
 * the configuration's array lengths before summing volumes, because the summing loop indexes radii
 * and labels in parallel. Functions that allocate by a caller's size test the length, then the
 * memory, then allocate; the byte estimates use saturating arithmetic so that huge sizes do not
 * wrap to small ones.
 */
#include "results/result.hpp"

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "geometry/minimum_image.hpp"
#include "geometry/sphere_volume.hpp"
#include "runtime/allocation_size.hpp"
#include "runtime/interrupt_check.hpp"

Result::Result(std::shared_ptr<MCDomain> domain_, std::shared_ptr<SphereConfiguration> sphere_configuration_,
               std::size_t number_of_classes_, Statistics statistics_)
    : domain(std::move(domain_)),
      sphere_configuration(std::move(sphere_configuration_)),
      number_of_classes(number_of_classes_),
      statistics(statistics_) {
    // Reads the member, as the parameter was moved from above. Both pointers must be non-null:
    // this one is dereferenced here, the domain when the fractions are formed.
    const SphereConfiguration& configuration = *sphere_configuration;
    if (configuration.center_positions.size() != configuration.radii_values.size()) {
        throw std::invalid_argument("positions and radii must have same length.");
    }
    // Empty labels are allowed and mean a single class 0; a non-empty but shorter list would be
    // read past its end in the volume loop.
    if (!configuration.class_index_values.empty() &&
        configuration.class_index_values.size() != configuration.center_positions.size()) {
        throw std::invalid_argument("classes must have same length as positions.");
    }
    compute_partial_sphere_volumes();
}

void Result::compute_partial_sphere_volumes() {
    const SphereConfiguration& configuration = *sphere_configuration;
    // The volumes and their fractions; assign() refuses a length beyond max_size() as construction does.
    require_vector_length<double>(number_of_classes, vector_construction_length_error);
    require_memory(saturating_product(number_of_classes, 2 * sizeof(double)),
                   [&] { return "partial volumes for " + count_of(number_of_classes, "class", "classes"); });
    // Overwriting and clearing make a repeated call start afresh instead of adding to old sums. If
    // a label throws below, the fractions stay empty.
    partial_volumes.assign(number_of_classes, 0.0);
    partial_volume_fractions.clear();
    const bool labelled = !configuration.class_index_values.empty();
    for (std::size_t k = 0; k < configuration.radii_values.size(); ++k) {
        // Without labels every sphere belongs to class 0.
        const std::int32_t label = labelled ? configuration.class_index_values[k] : 0;
        // The sign is tested before the cast, which would turn -1 into a huge index. With zero
        // classes, the first sphere already throws.
        if (label < 0 || static_cast<std::size_t>(label) >= number_of_classes) {
            throw std::runtime_error("Invalid class index in class_index_values.");
        }
        partial_volumes[static_cast<std::size_t>(label)] += sphere_volume(configuration.radii_values[k]);
    }
    partial_volume_fractions.reserve(number_of_classes);
    for (std::size_t i = 0; i < number_of_classes; ++i) {
        partial_volume_fractions.push_back(partial_volumes[i] / domain->volume);
    }
}

std::vector<std::size_t> Result::count_particles_per_class() const {
    // Counts follow the labels alone, so an unlabelled configuration gives zero for every class.
    std::vector<std::size_t> counts(number_of_classes, 0);
    for (const int label : sphere_configuration->class_index_values) {
        // Sign-extended and compared unsigned, so a negative label counts as too large.
        const auto index = static_cast<std::size_t>(static_cast<std::int64_t>(label));
        if (index >= number_of_classes) {
            throw std::runtime_error("Invalid class index in class_index_values.");
        }
        ++counts[index];
    }
    return counts;
}

Vector3d Result::apply_minimum_image(Vector3d displacement) const { return box_minimum_image(*domain, displacement); }

RadialGrid Result::get_radial_grid(std::size_t number_of_bins) const {
    // The length test comes first, so a count beyond max_size() gets the length error and not the
    // memory refusal.
    require_radial_grid_length(number_of_bins);
    require_memory(radial_grid_bytes(number_of_bins),
                   [&] { return "radial-grid arrays for " + count_of(number_of_bins, "bin", "bins"); });
    RadialGrid grid;
    grid.r_max = domain->half_shortest_edge();
    grid.bin_width = grid.r_max / static_cast<double>(number_of_bins);
    grid.bin_centers.resize(number_of_bins);
    grid.shell_volumes.resize(number_of_bins);
    // Millions of bins take seconds of pow.
    InterruptPoller poller;
    for (std::size_t k = 0; k < number_of_bins; ++k) {
        poller.tick();
        // Edges are multiplied out from k, not accumulated, so rounding does not build up and one
        // bin's outer edge equals the next one's inner edge exactly. With r_max 5 and 10 bins the
        // width is 0.5: bin 2 spans 1.0 to 1.5, has centre 1.25 and volume (3.375 - 1) * 4/3 pi,
        // about 9.95.
        const double outer = static_cast<double>(k + 1) * grid.bin_width;
        const double inner = static_cast<double>(k) * grid.bin_width;
        grid.bin_centers[k] = (0.5 + static_cast<double>(k)) * grid.bin_width;
        grid.shell_volumes[k] = (std::pow(outer, 3.0) - std::pow(inner, 3.0)) * four_thirds_pi;
    }
    return grid;
}

void Result::require_radial_grid_length(std::size_t number_of_bins) {
    // The grid's vectors are sized by resize().
    require_vector_length<double>(number_of_bins, vector_resize_length_error);
}

std::uint64_t Result::radial_grid_bytes(std::size_t number_of_bins) {
    // Bin centres and shell volumes.
    return saturating_product(number_of_bins, 2 * sizeof(double));
}

std::uint64_t Result::pair_correlation_bytes(std::size_t classes, std::size_t n_bins) {
    // At the peak: the histogram, the expected counts and g, with the radial grid
    // built twice (once more for the expected counts), and the pair loop's flat
    // counts (one row of n_bins + 1 per unordered class pair) with their offsets.
    const std::uint64_t table = nested_table_bytes(classes, classes, n_bins, sizeof(double));
    // Equals C(C + 1) / 2, split so that each half rounds correctly: C = 3 gives 4 + 2 = 6, C = 4
    // gives 8 + 2 = 10.
    const std::uint64_t class_pairs = saturating_product(classes, classes) / 2 + (classes + 1) / 2;
    const std::uint64_t flat_counts = saturating_product(
        saturating_product(class_pairs, saturating_sum(n_bins, 1)), sizeof(std::uint64_t));
    const std::uint64_t offsets = saturating_product(saturating_product(classes, classes), sizeof(std::size_t));
    // Three tables and two grids count as alive together with the flat counts. For 2 classes and
    // 100 bins the grids add 3200 bytes, the flat counts 3 * 101 * 8 = 2424 and, with 8-byte
    // sizes, the offsets 32.
    return saturating_sum(saturating_sum(saturating_product(table, 3), saturating_product(radial_grid_bytes(n_bins), 2)),
                          saturating_sum(flat_counts, offsets));
}
