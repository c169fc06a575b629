#pragma once

#include <cstddef>
#include <memory>
#include <random>
#include <vector>

#include "geometry/mc_domain.hpp"
#include "geometry/minimum_image.hpp"
#include "geometry/vector3d.hpp"
#include "metropolis/metropolis_cell_list.hpp"
#include "metropolis/metropolis_options.hpp"
#include "metropolis/metropolis_statistics.hpp"
#include "results/result.hpp"
#include "results/sphere_configuration.hpp"
#include "results/statistics.hpp"

// A new configuration holding copies of the three sequences of `source`.
std::shared_ptr<SphereConfiguration> copy_configuration(const std::shared_ptr<SphereConfiguration>& source);

// Hard-sphere Metropolis displacement moves at fixed sphere count, radii and
// labels, starting from a private copy of a valid configuration.
class MetropolisSimulator {
public:
    std::shared_ptr<MCDomain> domain;
    // Moved by the sweeps and shared with every Result built since the last reset.
    std::shared_ptr<SphereConfiguration> sphere_configuration;
    MetropolisStatistics statistics{};
    // Per sphere, the unwrapped sum of its accepted displacements since the last reset.
    std::vector<Vector3d> cumulative_displacements;
    std::shared_ptr<SphereConfiguration> initial_configuration;  // never changed after construction
    std::shared_ptr<MetropolisOptions> options;
    std::mt19937_64 rng;
    // Finds the spheres a move can overlap; rebuilt at the start of every run,
    // so changes made to the shared configuration between runs are seen.
    MetropolisCellList cell_list;

    MetropolisSimulator(std::shared_ptr<MCDomain> domain, std::shared_ptr<SphereConfiguration> initial_configuration,
                        std::shared_ptr<MetropolisOptions> options);

    void reset();
    Result run_sweeps(std::size_t number_of_sweeps);
    Result run();

    void validate_initial_configuration() const;
    Statistics result_statistics() const;

    bool is_inside_nonperiodic_domain(const Vector3d& position, double radius) const;
    double squared_center_distance(const Vector3d& a, const Vector3d& b) const;
    // Scans every other sphere.
    bool overlaps_another_sphere(std::size_t index, const Vector3d& position) const;

private:
    // The box's minimum image, taken at construction and again at the start of
    // a run when the box no longer matches it.
    MinimumImage image;

    // The same answer as overlaps_another_sphere, from the cells when they cover
    // the position.
    bool overlaps_nearby_sphere(std::size_t index, const Vector3d& position) const;
    // Whether two spheres of the initial configuration overlap, found with a
    // cell list like the moves' where one helps.
    bool initial_spheres_overlap() const;
    void run_moves(std::size_t number_of_sweeps);
};
