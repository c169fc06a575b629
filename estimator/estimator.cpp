/*
 * Runs a series of random sphere packings and combines their pair-correlation functions into an
 * element-wise mean and standard deviation. One simulator is reset and run once per sample; each
 * result feeds the running statistics first, then the optional progress output, and last the
 * moments accumulator. The statistics live in the estimator and stay readable after an estimate
 * that was interrupted, while the moments are local and are lost with it.
 */
#include "estimator/estimator.hpp"

#include <iomanip>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "estimator/pair_correlation_moments.hpp"
#include "results/result.hpp"
#include "results/statistics.hpp"
#include "rsa/simulator.hpp"
#include "runtime/interrupt_check.hpp"

namespace {

void print_progress_header(std::ostream& out) {
    out << "PackingEstimator progress\n";
    out << std::right << "  " << std::setw(10) << "sample" << "  " << std::setw(10) << "accepted" << "  "
        << std::setw(10) << "attempted" << "  " << std::setw(15) << "acceptance rate" << "  " << std::setw(16)
        << "packing fraction" << std::endl;
}

void print_progress_row(std::size_t completed, std::size_t requested, const Statistics& run, std::ostream& out) {
    // Before any attempt the rate is shown as 0 instead of dividing by zero.
    const double acceptance = run.attempted_insertions == 0 ? 0.0
                                                            : static_cast<double>(run.accepted_insertions) /
                                                                  static_cast<double>(run.attempted_insertions);
    // The percentage takes 14 columns and its sign one more, which matches the header's 15. The
    // endl flushes, so a row shows up while the next sample is still running.
    out << std::right << "  " << std::setw(10) << (std::to_string(completed) + "/" + std::to_string(requested))
        << "  " << std::setw(10) << run.accepted_insertions << "  " << std::setw(10) << run.attempted_insertions
        << "  " << std::setw(14) << std::fixed << std::setprecision(3) << 100.0 * acceptance << "%"
        << "  " << std::setw(16) << std::setprecision(6) << run.packing_fraction_geometry << std::endl;
}

}  // namespace

Estimator::Estimator(std::shared_ptr<MCDomain> domain_, std::shared_ptr<RadiusSampler> radius_sampler_,
                     std::shared_ptr<Options> options_, std::size_t number_of_bins_)
    : domain(std::move(domain_)),
      radius_sampler(std::move(radius_sampler_)),
      options(std::move(options_)),
      number_of_bins(number_of_bins_) {}

EstimateResult Estimator::estimate(std::size_t number_of_samples, std::size_t maximum_pairs, bool progress,
                                   std::size_t progress_interval, std::ostream& out) {
    if (number_of_samples == 0) {
        throw std::invalid_argument("number_of_samples must be > 0");
    }
    if (progress_interval == 0) {
        throw std::invalid_argument("progress_interval must be > 0.");
    }
    // Cleared only after the arguments have passed, so a refused call keeps the statistics of the
    // previous estimate.
    statistics = EstimatorStatistics{};
    statistics.requested_samples = number_of_samples;
    if (progress) {
        print_progress_header(out);
    }

    // One engine, seeded once, for every realisation of this call.
    Simulator simulator(domain, radius_sampler, options);
    PairCorrelationMoments moments;
    for (std::size_t k = 1; k <= number_of_samples; ++k) {
        // Between realisations the statistics count exactly the completed ones,
        // so an interrupt here leaves them consistent.
        poll_interrupt();
        simulator.reset();
        const Result result = simulator.run();
        const Statistics& run = result.statistics;

        statistics.completed_samples += 1;
        statistics.attempted_insertions += run.attempted_insertions;
        statistics.accepted_insertions += run.accepted_insertions;
        statistics.rejected_insertions += run.rejected_insertions;
        statistics.total_spheres += run.sphere_count;
        statistics.total_runtime_seconds += run.total_runtime_seconds;
        // Incremental mean, which needs completed_samples to be incremented already: after 0.5, a
        // second packing of 0.6 adds 0.1 / 2 and gives 0.55.
        statistics.mean_packing_fraction += (run.packing_fraction_geometry - statistics.mean_packing_fraction) /
                                            static_cast<double>(statistics.completed_samples);

        // The first and last samples are reported whatever the interval: 25 samples at an interval
        // of 10 print rows 1, 10, 20 and 25.
        if (progress && (k == 1 || k % progress_interval == 0 || k == number_of_samples)) {
            print_progress_row(statistics.completed_samples, number_of_samples, run, out);
        }

        // Pair-sampling seed 0: capped realisations of equal size examine the same pairs.
        auto [centers, g] = result.compute_partial_pair_correlation_function(number_of_bins, maximum_pairs, 0);
        moments.add(std::move(centers), std::move(g));
    }

    // Must be computed before the mean is moved out below, because the deviation tensor takes its
    // shape from the mean.
    Tensor3 deviation = moments.standard_deviation(number_of_samples);
    return EstimateResult{domain,
                          std::move(moments.centers),
                          std::move(moments.mean),
                          std::move(deviation),
                          moments.number_of_species,
                          moments.number_of_bins};
}
