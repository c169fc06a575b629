#pragma once

#include <cstdint>

// Move statistics of a Metropolis simulator since its last reset.
struct MetropolisStatistics {
    std::uint64_t attempted_moves;
    std::uint64_t accepted_moves;
    std::uint64_t rejected_moves;
    std::uint64_t completed_sweeps;
    double total_runtime_seconds;

    double acceptance_rate() const;
};
