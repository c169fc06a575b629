#pragma once

#include <cstdint>
#include <vector>

#include "domain/bins_table.hpp"

// Analytic polydisperse cubic domain: from the cube's side, one radius and one
// number fraction per radius class and a total volume fraction, it derives
// volumes, integer particle counts per class, densities and realised fractions.
// Everything is recomputed from the five fields on every call.
class PYDomain {
public:
    enum class RoundingMode : std::int32_t {
        floor = 0,
        round = 1,
    };

    double size;
    std::vector<double> radii;
    double volume_fraction;
    std::vector<double> number_fractions;
    RoundingMode rounding_mode;

    PYDomain(double size, std::vector<double> radii, double volume_fraction, std::vector<double> number_fractions,
             RoundingMode rounding_mode);

    static void validate_and_normalize_number_fractions(std::vector<double>& number_fractions,
                                                        std::uint64_t number_of_classes);

    double get_volume() const;
    std::vector<double> get_particle_volumes() const;
    double get_total_particle_volume() const;
    double get_mean_particle_volume_number_weighted() const;

    std::int64_t apply_rounding_scalar(double x) const;
    std::vector<std::int64_t> apply_rounding_vector(const std::vector<double>& x) const;

    std::int64_t get_number_of_particles_total() const;
    std::vector<std::int64_t> get_number_of_particles_per_radius() const;
    std::vector<double> get_particle_densities_per_radius() const;
    double get_particle_density_total() const;
    std::vector<double> get_volume_fraction_per_radius() const;

    // The two per-class getters above, from counts and particle volumes already
    // computed, so that the table sorts the counts once.
    std::vector<double> particle_densities_of(const std::vector<std::int64_t>& counts) const;
    std::vector<double> volume_fractions_of(const std::vector<std::int64_t>& counts,
                                            const std::vector<double>& particle_volumes) const;

    // The per-class table; it views this domain's radii and number fractions.
    BinsTable bins_table(int precision) const;
    // The table, written to `output`.
    void print_bins(int precision, TableOutput& output) const;
    std::vector<double> sample_radii(long number_of_samples, unsigned long seed) const;
};
