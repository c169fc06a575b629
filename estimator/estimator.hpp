#pragma once

#include <cstddef>
#include <memory>
#include <ostream>

#include "estimator/estimate_result.hpp"
#include "estimator/estimator_statistics.hpp"
#include "geometry/mc_domain.hpp"
#include "rsa/options.hpp"
#include "samplers/radius_sampler.hpp"

// Ensemble estimate of partial pair-correlation functions over independent RSA
// realisations of one engine. Empty pointers are stored as given and refused
// when an estimate builds its engine.
class Estimator {
public:
    std::shared_ptr<MCDomain> domain;
    std::shared_ptr<RadiusSampler> radius_sampler;
    std::shared_ptr<Options> options;
    std::size_t number_of_bins;  // radial bins of every g_ij(r), not the sampler's radius classes
    EstimatorStatistics statistics{};

    Estimator(std::shared_ptr<MCDomain> domain, std::shared_ptr<RadiusSampler> radius_sampler,
              std::shared_ptr<Options> options, std::size_t number_of_bins);

    // Progress lines go to `out`.
    EstimateResult estimate(std::size_t number_of_samples, std::size_t maximum_pairs, bool progress,
                            std::size_t progress_interval, std::ostream& out);
};
