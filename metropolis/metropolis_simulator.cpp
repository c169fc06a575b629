#include "metropolis/metropolis_simulator.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "geometry/sphere_volume.hpp"
#include "geometry/uniform_unit.hpp"
#include "runtime/interrupt_check.hpp"

// The copies poll, so `source` must keep its lengths meanwhile: the start is
// marked by the binding, the initial configuration is the simulator's own.
std::shared_ptr<SphereConfiguration> copy_configuration(const std::shared_ptr<SphereConfiguration>& source) {
    if (!source) {
        throw std::invalid_argument("initial_configuration must be valid.");
    }
    auto copy = std::make_shared<SphereConfiguration>();
    copy->center_positions = polled_copy(source->center_positions);
    copy->radii_values = polled_copy(source->radii_values);
    copy->class_index_values = polled_copy(source->class_index_values);
    return copy;
}

MetropolisSimulator::MetropolisSimulator(std::shared_ptr<MCDomain> domain_,
                                         std::shared_ptr<SphereConfiguration> initial_configuration_,
                                         std::shared_ptr<MetropolisOptions> options_)
    : domain(std::move(domain_)),
      initial_configuration(copy_configuration(initial_configuration_)),
      options(std::move(options_)),
      rng(0) {
    if (!domain) {
        throw std::invalid_argument("domain must be valid.");
    }
    image = MinimumImage(*domain);
    if (!options) {
        throw std::invalid_argument("options must be valid.");
    }
    require_valid_maximum_displacement(options->maximum_displacement);
    validate_initial_configuration();
    // Sized here, with interrupt checks, so that reset() only overwrites it.
    cumulative_displacements = polled_vector<Vector3d>(initial_configuration->center_positions.size());
    reset();
}

void MetropolisSimulator::validate_initial_configuration() const {
    const SphereConfiguration& configuration = *initial_configuration;
    const std::vector<Vector3d>& positions = configuration.center_positions;
    const std::vector<double>& radii = configuration.radii_values;
    if (radii.size() != positions.size()) {
        throw std::invalid_argument("initial configuration positions and radii must have the same length.");
    }
    if (!configuration.class_index_values.empty() && configuration.class_index_values.size() != radii.size()) {
        throw std::invalid_argument("initial configuration class labels must match the number of positions.");
    }
    const double half_shortest_edge = domain->half_shortest_edge();
    InterruptPoller poller;
    for (std::size_t k = 0; k < radii.size(); ++k) {
        poller.tick();
        const double r = radii[k];
        const Vector3d& p = positions[k];
        if (!(r > 0.0) || !std::isfinite(r)) {
            throw std::invalid_argument("initial configuration radii must be finite and positive.");
        }
        // Exactly half the shortest edge still lets a sphere just touch its own image.
        if (domain->periodic && r > half_shortest_edge) {
            throw std::invalid_argument("initial configuration contains a sphere overlapping its own periodic image.");
        }
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            throw std::invalid_argument("initial configuration positions must be finite.");
        }
        if (!is_inside_nonperiodic_domain(p, r)) {
            throw std::invalid_argument("initial configuration contains a sphere outside the non-periodic domain.");
        }
    }
    if (initial_spheres_overlap()) {
        throw std::invalid_argument("initial configuration contains overlapping spheres.");
    }
}

bool MetropolisSimulator::initial_spheres_overlap() const {
    const std::vector<Vector3d>& positions = initial_configuration->center_positions;
    const std::vector<double>& radii = initial_configuration->radii_values;
    const std::size_t n = positions.size();
    // A fraction of a millisecond of distances between checks.
    InterruptPoller poller(65536);
    // Every pair is decided once, from its lower index and with the scan's
    // operands, so the cells change which pairs are looked at, never an answer.
    const auto overlap = [&](std::size_t a, std::size_t b) {
        poller.tick();
        const double s = radii[b] + radii[a];
        return s * s > squared_center_distance(positions[a], positions[b]);
    };
    const auto overlaps_a_later_sphere = [&](std::size_t a) {
        for (std::size_t b = a + 1; b < n; ++b) {
            if (overlap(a, b)) {
                return true;
            }
        }
        return false;
    };
    // The cells of the moves, with their fallbacks to the scan: none at all, or
    // for a centre they do not cover (an unwrapped start in a periodic box).
    MetropolisCellList cells;
    cells.enabled = cell_list.enabled;  // the moves' switch, so that both searches can be compared
    const bool use_cells = cells.build(*domain, positions, radii);
    for (std::size_t a = 0; a < n; ++a) {
        poller.tick();
        const bool found = use_cells && cells.covers(positions[a])
                               ? cells.any_near(positions[a], a, [&](std::size_t b) { return b > a && overlap(a, b); })
                               : overlaps_a_later_sphere(a);
        if (found) {
            return true;
        }
    }
    return false;
}

void MetropolisSimulator::reset() {
    // Everything that can be interrupted comes before the first change, so an
    // interrupted reset leaves the simulator as it was.
    std::shared_ptr<SphereConfiguration> fresh = copy_configuration(initial_configuration);
    std::uint64_t seed = options->random_seed;
    if (seed == 0) {
        std::random_device device("default");
        seed = static_cast<std::uint64_t>(device());
    }
    // The previous configuration lives on in the results that share it.
    sphere_configuration = std::move(fresh);
    statistics = MetropolisStatistics{};
    cumulative_displacements.assign(sphere_configuration->center_positions.size(), Vector3d{0.0, 0.0, 0.0});
    rng.seed(seed);
}

Result MetropolisSimulator::run() { return run_sweeps(options->number_of_sweeps); }

Result MetropolisSimulator::run_sweeps(std::size_t number_of_sweeps) {
    SphereConfiguration& configuration = *sphere_configuration;
    std::vector<Vector3d>& positions = configuration.center_positions;
    const std::vector<double>& radii = configuration.radii_values;
    const std::size_t n = positions.size();
    // The configuration is shared with results and Python; the moves below index
    // all three sequences with one count, so a changed length must stop here.
    if (radii.size() != n || cumulative_displacements.size() != n) {
        throw std::runtime_error(
            "current configuration positions, radii and cumulative displacements must have the same length.");
    }

    const auto t0 = std::chrono::steady_clock::now();
    const auto add_runtime = [this, t0] {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
        statistics.total_runtime_seconds += static_cast<double>(elapsed.count()) / 1e9;
    };
    try {
        run_moves(number_of_sweeps);
    } catch (...) {
        // An interrupt ends the run between two moves: the configuration,
        // displacements and counters already agree, and the time spent counts.
        add_runtime();
        throw;
    }
    add_runtime();

    const std::size_t number_of_classes = class_count(configuration.class_index_values, 1,
                                                      "initial configuration contains a negative class index.");
    const Statistics st = result_statistics();
    return Result(domain, sphere_configuration, number_of_classes, st);
}

void MetropolisSimulator::run_moves(std::size_t number_of_sweeps) {
    std::vector<Vector3d>& positions = sphere_configuration->center_positions;
    const std::vector<double>& radii = sphere_configuration->radii_values;
    const std::size_t n = positions.size();
    const double d = options->maximum_displacement;
    const double two_d = d + d;
    if (!image.matches(*domain)) {
        image = MinimumImage(*domain);
    }
    const bool use_cells = cell_list.build(*domain, positions, radii);
    // About a millisecond of moves between checks; a scan of all spheres costs
    // N distances per move, and a sweep of no spheres counts as one move.
    InterruptPoller poller(use_cells ? 1024 : static_cast<std::uint32_t>(std::max<std::size_t>(1, 65536 / (n + 1))));
    for (std::size_t sweep = 0; sweep < number_of_sweeps; ++sweep) {
        for (std::size_t j = 0; j < n; ++j) {
            poller.tick();
            ++statistics.attempted_moves;
            const double u_x = draw_uniform_unit(rng);
            const double u_y = draw_uniform_unit(rng);
            const double u_z = draw_uniform_unit(rng);
            const Vector3d delta{u_x * two_d - d, u_y * two_d - d, u_z * two_d - d};
            const Vector3d& current = positions[j];
            Vector3d trial{current.x + delta.x, current.y + delta.y, current.z + delta.z};
            if (domain->periodic) {
                trial = domain->wrap_position_if_periodic(trial);
            }
            const bool accepted = is_inside_nonperiodic_domain(trial, radii[j]) &&
                                  !(use_cells ? overlaps_nearby_sphere(j, trial) : overlaps_another_sphere(j, trial));
            if (accepted) {
                positions[j] = trial;
                if (use_cells) {
                    cell_list.move(j, trial);
                }
                Vector3d& total = cumulative_displacements[j];
                total.x += delta.x;
                total.y += delta.y;
                total.z += delta.z;
                ++statistics.accepted_moves;
            } else {
                ++statistics.rejected_moves;
            }
        }
        ++statistics.completed_sweeps;
        if (n == 0) {
            poller.tick();
        }
    }
}

Statistics MetropolisSimulator::result_statistics() const {
    const std::vector<double>& radii = sphere_configuration->radii_values;
    const std::size_t n = radii.size();
    Statistics st{};
    st.sphere_count = n;
    if (n == 0) {
        st.packing_fraction_geometry = 0.0 / domain->volume;
        st.packing_fraction_simulator = st.packing_fraction_geometry;
        return st;
    }
    double volume_sum = 0.0;
    double radius_sum = 0.0;
    for (const double r : radii) {
        volume_sum += sphere_volume(r);
        radius_sum += r;
    }
    st.packing_fraction_geometry = volume_sum / domain->volume;
    st.packing_fraction_simulator = st.packing_fraction_geometry;

    std::vector<double> sorted(radii);
    std::sort(sorted.begin(), sorted.end());
    st.radius_min = sorted.front();
    st.radius_max = sorted.back();
    st.radius_mean = radius_sum / static_cast<double>(n);
    st.radius_median = median_of_sorted(sorted);
    double squared_deviation_sum = 0.0;
    for (const double r : radii) {
        const double deviation = r - st.radius_mean;
        squared_deviation_sum += deviation * deviation;
    }
    st.radius_std = std::sqrt(squared_deviation_sum / static_cast<double>(n));
    return st;
}

bool MetropolisSimulator::is_inside_nonperiodic_domain(const Vector3d& p, double r) const {
    if (domain->periodic) {
        return true;
    }
    // Written as >= so that touching a wall passes and any NaN fails.
    return p.x >= r && domain->box_length_x - r >= p.x && p.y >= r && domain->box_length_y - r >= p.y &&
           p.z >= r && domain->box_length_z - r >= p.z;
}

double MetropolisSimulator::squared_center_distance(const Vector3d& a, const Vector3d& b) const {
    return image.distance_squared(a, b);
}

bool MetropolisSimulator::overlaps_another_sphere(std::size_t index, const Vector3d& position) const {
    const std::vector<Vector3d>& positions = sphere_configuration->center_positions;
    const std::vector<double>& radii = sphere_configuration->radii_values;
    const double r = radii[index];
    for (std::size_t k = 0; k < positions.size(); ++k) {
        if (k == index) {
            continue;
        }
        const double s = r + radii[k];
        // Strict, so spheres in exact contact do not overlap.
        if (s * s > squared_center_distance(position, positions[k])) {
            return true;
        }
    }
    return false;
}

bool MetropolisSimulator::overlaps_nearby_sphere(std::size_t index, const Vector3d& position) const {
    if (!cell_list.covers(position)) {
        return overlaps_another_sphere(index, position);
    }
    const std::vector<Vector3d>& positions = sphere_configuration->center_positions;
    const std::vector<double>& radii = sphere_configuration->radii_values;
    const double r = radii[index];
    // The test of the full scan, on the spheres that can be close enough.
    return cell_list.any_near(position, index, [&](std::size_t k) {
        const double s = r + radii[k];
        return s * s > squared_center_distance(position, positions[k]);
    });
}
