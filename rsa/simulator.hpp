#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "geometry/mc_domain.hpp"
#include "geometry/vector3d.hpp"
#include "results/result.hpp"
#include "results/sphere_configuration.hpp"
#include "results/statistics.hpp"
#include "rsa/options.hpp"
#include "rsa/overlap_query.hpp"
#include "rsa/spatial_grid_index.hpp"
#include "samplers/radius_sampler.hpp"

// Random sequential addition: spheres with sampled radii are placed one trial at
// a time at uniform positions, refused when they leave the box or overlap.
class Simulator {
public:
    // In fixed-radius retry mode without a consecutive-rejection limit, one radius
    // is retried at most this many times in a row; reaching it ends the run.
    static constexpr std::uint64_t retry_limit_without_rejection_limit = 1000000;

    std::shared_ptr<MCDomain> domain;
    std::shared_ptr<SphereConfiguration> sphere_configuration;
    Statistics statistics{};
    std::shared_ptr<RadiusSampler> radius_sampler;
    std::shared_ptr<Options> options;  // shared, read at every use
    std::mt19937_64 rng;
    double largest_radius_seen = 0.0;
    bool grid_built = false;
    std::unique_ptr<SpatialGridIndex> grid;
    // Sum of the accepted spheres' volumes in index order, kept so that the running
    // packing fraction costs one addition per acceptance.
    double accepted_volume_sum = 0.0;
    // The overlap test, with its own copy of the grid's cells, kept in step by
    // every grid built and every sphere inserted.
    mutable OverlapQuery overlap_query;

    Simulator(std::shared_ptr<MCDomain> domain, std::shared_ptr<RadiusSampler> radius_sampler,
              std::shared_ptr<Options> options);

    void reset();
    bool attempt_single_insertion();
    bool attempt_single_insertion_with_radius(double radius);
    Result run();

    bool sphere_fits_inside_domain_if_walls(const Vector3d& position, double radius) const;
    bool overlaps_any_existing_sphere(const Vector3d& position, double radius) const;
    // Part of the native interface; no product path calls these two (the trial asks overlap_query).
    double periodic_center_distance_squared(const Vector3d& a, const Vector3d& b) const;
    double nonperiodic_center_distance_squared(const Vector3d& a, const Vector3d& b) const;
    void rebuild_grid_if_needed(double radius);

private:
    bool place_sphere(double radius);
    bool stop_setting_holds() const;
    bool retry_limit_reached() const;
    void poll_interrupt_by_work();
    void replace_grid(double cell_size);
    void complete_radius_summary();
};
