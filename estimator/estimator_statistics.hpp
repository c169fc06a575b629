#pragma once

#include <cstdint>
#include <ostream>
#include <string>

// Aggregate diagnostics of the most recent ensemble estimate. A plain record:
// whoever creates one value-initialises it.
struct EstimatorStatistics {
    std::uint64_t requested_samples;
    std::uint64_t completed_samples;
    std::uint64_t attempted_insertions;
    std::uint64_t accepted_insertions;
    std::uint64_t rejected_insertions;
    std::uint64_t total_spheres;
    double total_runtime_seconds;
    double mean_packing_fraction;

    // Each ratio is 0.0 when its divisor is 0.
    double acceptance_rate() const;
    double mean_sphere_count() const;
    double mean_runtime_seconds() const;
};

// The bordered diagnostics table.
void print_estimator_statistics(const EstimatorStatistics& statistics, std::ostream& out);
void print_table_row(const std::string& label, const std::string& value, std::ostream& out);
