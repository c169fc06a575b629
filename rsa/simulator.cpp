/*
 * Fills a box with spheres by random trials and gathers statistics of the run. run() repeats
 * trials until a stop setting, the retry limit or the iteration count ends it, and each trial
 * passes through place_sphere(), which sizes the grid, draws a position, tests fit and overlap,
 * and then stores or rejects the sphere. The stored centres, the grid and the overlap query's own
 * table describe the same spheres, so each acceptance and each grid replacement must update them
 * together. The statistics are also working state: the stop tests read the rejection count and
 * packing fraction, and the overlap test reads the smallest radius.
 */
#include "rsa/simulator.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "geometry/minimum_image.hpp"
#include "geometry/sphere_volume.hpp"
#include "runtime/interrupt_check.hpp"

// The pointers are checked before use because the seeding and reset() below dereference members
// and later calls assume all three are set.
Simulator::Simulator(std::shared_ptr<MCDomain> domain_, std::shared_ptr<RadiusSampler> radius_sampler_,
                     std::shared_ptr<Options> options_)
    : domain(std::move(domain_)), radius_sampler(std::move(radius_sampler_)), options(std::move(options_)) {
    if (!domain) {
        throw std::invalid_argument("domain must be valid.");
    }
    if (!radius_sampler) {
        throw std::invalid_argument("radius_sampler must be valid.");
    }
    if (!options) {
        throw std::invalid_argument("options must be valid.");
    }
    std::uint64_t seed = options->random_seed;
    // Zero asks for a seed from the system's random device; the drawn value is not written back to
    // the options.
    if (seed == 0) {
        std::random_device device("default");
        seed = device();
    }
    // The generator is seeded only here. reset() leaves it alone, so a realisation started after a
    // reset continues the random stream instead of repeating it.
    rng.seed(seed);
    reset();
}

// Allocates a new configuration instead of clearing the old one, so whoever still shares the old
// pointer keeps its spheres.
void Simulator::reset() {
    sphere_configuration = std::make_shared<SphereConfiguration>();
    statistics = Statistics{};
    largest_radius_seen = 0.0;
    grid_built = false;
    grid.reset();
    overlap_query.grid_freed();
    accepted_volume_sum = 0.0;
    // Must follow the replacement of statistics above, which would otherwise wipe what the
    // benchmark start recorded.
    statistics.start_benchmark();
}

bool Simulator::attempt_single_insertion() {
    statistics.attempted_insertions += 1;
    const double radius = radius_sampler->sample_radius(rng);
    return place_sphere(radius);
}

// The radius comes from the caller and may exceed the sampler's maximum; largest_radius_seen makes
// the grid and the overlap bounds allow for it.
bool Simulator::attempt_single_insertion_with_radius(double radius) {
    statistics.attempted_insertions += 1;
    return place_sphere(radius);
}

bool Simulator::place_sphere(double r) {
    // Written this way round so that a NaN radius never replaces the largest one.
    largest_radius_seen = std::max(largest_radius_seen, r);
    // Must come before the overlap test and the insertion, since both rely on a grid that exists
    // and suits this radius.
    rebuild_grid_if_needed(std::max(radius_sampler->maximum_possible_radius(), largest_radius_seen));
    const Vector3d p = domain->sample_uniform_position(rng, std::max(0.0, options->wall_clearance) + r);
    // The cheap fit test goes first, so a sphere that does not fit never costs an overlap search.
    if (!sphere_fits_inside_domain_if_walls(p, r) || overlaps_any_existing_sphere(p, r)) {
        statistics.rejected_insertions += 1;
        statistics.consecutive_rejections += 1;
        return false;
    }
    SphereConfiguration& configuration = *sphere_configuration;
    // The tests used p, but the wrapped centre is what gets stored and indexed, so a later rebuild
    // from the stored centres sees the same positions.
    const Vector3d q = domain->wrap_position_if_periodic(p);
    const std::size_t index = configuration.radii_values.size();
    // Labelled before anything is appended, so a throwing sampler leaves the three sequences equal in length.
    const int label = radius_sampler->bin_index(r);
    configuration.center_positions.push_back(q);
    configuration.radii_values.push_back(r);
    configuration.class_index_values.push_back(label);
    grid->insert(index, q);
    overlap_query.sphere_inserted(q, r);

    statistics.accepted_insertions += 1;
    statistics.consecutive_rejections = 0;
    statistics.sphere_count = index + 1;
    // The same additions, in the same order, as summing all volumes afresh.
    accepted_volume_sum = accepted_volume_sum + sphere_volume(r);
    statistics.packing_fraction_simulator = accepted_volume_sum / domain->volume;

    const std::size_t n = index + 1;
    if (n == 1) {
        statistics.radius_min = r;
        statistics.radius_max = r;
        statistics.radius_mean = r;
    } else {
        const double count = static_cast<double>(n);
        statistics.radius_min = std::min(r, statistics.radius_min);
        statistics.radius_max = std::max(r, statistics.radius_max);
        // Updates the mean without summing all radii: with radii 1 and 2 stored (mean 1.5), adding
        // 3 gives 3/3 + 2 * 1.5/3 = 2.
        statistics.radius_mean = r / count + (static_cast<double>(n - 1) * statistics.radius_mean) / count;
    }
    return true;
}

bool Simulator::sphere_fits_inside_domain_if_walls(const Vector3d& p, double r) const {
    const MCDomain& box = *domain;
    if (box.periodic) {
        // Wider than half the shortest edge, a sphere would meet its own image.
        return box.half_shortest_edge() >= r;
    }
    // For an edge of 10, radius 1 and clearance 0.5, each centre coordinate must lie in [1.5,
    // 8.5]. A NaN radius makes the comparisons false, so the sphere is refused.
    const double m = std::max(0.0, options->wall_clearance) + r;
    return p.x >= m && p.y >= m && p.z >= m && box.box_length_x - m >= p.x && box.box_length_y - m >= p.y &&
           box.box_length_z - m >= p.z;
}

bool Simulator::overlaps_any_existing_sphere(const Vector3d& p, double r) const {
    const SphereConfiguration& configuration = *sphere_configuration;
    // Besides saving work, this guards radius_min, which describes stored spheres only after the
    // first acceptance.
    if (configuration.radii_values.empty()) {
        return false;
    }
    const double gap = std::max(0.0, options->minimum_gap);
    // largest_radius_seen and radius_min bound every stored radius.
    return overlap_query.overlaps(*domain, configuration, p, r, statistics.radius_min, largest_radius_seen, gap);
}

double Simulator::periodic_center_distance_squared(const Vector3d& a, const Vector3d& b) const {
    return box_distance_squared(*domain, a, b);
}

double Simulator::nonperiodic_center_distance_squared(const Vector3d& a, const Vector3d& b) const {
    return squared_length(a.x - b.x, a.y - b.y, a.z - b.z);
}

// A fixed cell size is used once, when no grid exists, and then kept until reset(). Otherwise the
// size follows the largest radius, and the grid is only ever replaced by a coarser one.
void Simulator::rebuild_grid_if_needed(double radius) {
    const double fixed_cell_size = options->grid_cell_size;
    if (fixed_cell_size > 0) {
        if (!grid_built) {
            replace_grid(fixed_cell_size);
        }
        return;
    }
    // Cells as wide as the largest contact distance keep the overlap window at
    // 3x3x3 cells whatever the gap. A NaN radius gives the smallest size as well.
    const double widest_contact = 2.0 * radius + std::max(0.0, options->minimum_gap);
    const double needed = widest_contact > 1e-12 ? widest_contact : 1e-12;
    // The quarter of slack keeps rebuilds rare while the largest radius creeps up.
    if (!grid_built || needed > 1.25 * grid->cell_size) {
        // With no gap, a grid built for radius 1.0 has cells of 2.0 and stays until the needed
        // size passes 2.5, that is, until the radius passes 1.25.
        replace_grid(needed);
    }
}

// Fills the new grid completely before it takes over, so an exception while building leaves the
// previous grid in place. The query is told last, when the grid holds every stored sphere.
void Simulator::replace_grid(double cell_size) {
    auto fresh = std::make_unique<SpatialGridIndex>(*domain, cell_size);
    const std::vector<Vector3d>& centres = sphere_configuration->center_positions;
    for (std::size_t k = 0; k < centres.size(); ++k) {
        fresh->insert(k, centres[k]);
    }
    grid = std::move(fresh);
    grid_built = true;
    overlap_query.grid_replaced(*grid, *sphere_configuration);
}

// Each target is switched off by zero and met on equality; any one that is met ends the run.
bool Simulator::stop_setting_holds() const {
    const Options& o = *options;
    if (o.target_sphere_count != 0 && sphere_configuration->radii_values.size() >= o.target_sphere_count) {
        return true;
    }
    if (o.target_packing_fraction > 0 && statistics.packing_fraction_simulator >= o.target_packing_fraction) {
        return true;
    }
    if (o.maximum_consecutive_rejections != 0 &&
        statistics.consecutive_rejections >= o.maximum_consecutive_rejections) {
        return true;
    }
    return false;
}

// Keeps a radius that no longer fits anywhere from being retried forever when the user set no
// rejection limit.
bool Simulator::retry_limit_reached() const {
    const Options& o = *options;
    return o.fixed_radius_retry && o.maximum_consecutive_rejections == 0 &&
           statistics.consecutive_rejections >= retry_limit_without_rejection_limit;
}

Result Simulator::run() {
    // Zero iterations means no trials at all, but the summary and the result below are still
    // produced. Spheres from earlier calls stay, since run() does not reset.
    if (options->maximum_iterations != 0) {
        std::uint64_t i = 0;
        do {
            if (stop_setting_holds() || retry_limit_reached()) {
                break;
            }
            if (!options->fixed_radius_retry) {
                poll_interrupt_by_work();
                attempt_single_insertion();
            } else {
                // In this mode an iteration is one radius, not one trial: the same radius is
                // retried until it is placed or a limit holds, so rejection does not thin out
                // large radii in favour of small ones.
                const double radius = radius_sampler->sample_radius(rng);
                while (!stop_setting_holds() && !retry_limit_reached()) {
                    poll_interrupt_by_work();
                    if (attempt_single_insertion_with_radius(radius)) {
                        break;
                    }
                }
            }
            i += 1;
        } while (i < options->maximum_iterations);
    }

    complete_radius_summary();
    statistics.end_benchmark();

    const std::size_t number_of_classes = class_count(sphere_configuration->class_index_values,
                                                      radius_sampler->get_number_of_bins(),
                                                      "Radius sampler produced a negative class index.");
    return Result(domain, sphere_configuration, number_of_classes, statistics);
}

void Simulator::poll_interrupt_by_work() {
    // Polled before a trial, never inside one: an interrupt leaves the realisation
    // as the last completed trial left it, and a later run or reset carries on.
    // A trial counts as some sphere tests beside those of its overlap test, so
    // the check comes about every half millisecond of work, whatever a trial costs.
    constexpr std::uint64_t work_per_trial = 32;
    // Equals 131072 units: 4096 trials without overlap work, or 132 trials that each cost 968
    // sphere tests plus the 32.
    constexpr std::uint64_t work_between_polls = 4096 * work_per_trial;
    overlap_query.work += work_per_trial;
    if (overlap_query.work >= work_between_polls) {
        // Cleared before the poll, which may throw, so a later run starts counting afresh.
        overlap_query.work = 0;
        poll_interrupt();
    }
}

// Computes what is too costly to update per acceptance. With no spheres it returns early, which
// avoids dividing by zero.
void Simulator::complete_radius_summary() {
    const std::vector<double>& radii = sphere_configuration->radii_values;
    const std::size_t n = radii.size();
    if (n == 0) {
        return;
    }
    // Sorts a copy because the stored radii must keep matching the centres and class labels by
    // index.
    std::vector<double> sorted(radii);
    std::sort(sorted.begin(), sorted.end());
    statistics.radius_median = median_of_sorted(sorted);

    double squared_deviations = 0.0;
    double volume_sum = 0.0;
    for (const double r : radii) {
        const double deviation = r - statistics.radius_mean;
        squared_deviations += deviation * deviation;
        volume_sum += sphere_volume(r);
    }
    // Divides by n, not n - 1: radii 1, 2 and 3 give sqrt(2/3), about 0.816, and a single sphere
    // gives 0.
    statistics.radius_std = std::sqrt(squared_deviations / static_cast<double>(n));
    statistics.packing_fraction_geometry = volume_sum / domain->volume;
}
