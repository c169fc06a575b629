/*
 * Accepted moves as a share of attempted ones, zero before any attempt.
 */
#include "metropolis/metropolis_statistics.hpp"

double MetropolisStatistics::acceptance_rate() const {
    if (attempted_moves == 0) {
        return 0.0;
    }
    return static_cast<double>(accepted_moves) / static_cast<double>(attempted_moves);
}
