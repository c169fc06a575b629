#pragma once

#include <cstddef>
#include <vector>

using Tensor3 = std::vector<std::vector<std::vector<double>>>;

// A tensor of zeros with the shape of t, level by level.
Tensor3 make_zero_tensor_like(const Tensor3& t);

// Running element-wise mean and squared deviations (Welford) of the g_ij(r) of
// successive realisations, whose shapes must all equal that of the first.
class PairCorrelationMoments {
public:
    std::size_t count = 0;
    std::size_t number_of_species = 0;  // K, from the first realisation
    std::size_t number_of_bins = 0;     // B, from the first realisation
    std::vector<double> centers;        // of the first realisation
    Tensor3 mean;
    Tensor3 squared_deviations;

    // Refuses moments that cannot fit this machine together with one more
    // realisation's pair correlation.
    static void require_memory_for(std::size_t species, std::size_t bins);

    // Takes over the first realisation's tensors; later ones are only read.
    void add(std::vector<double>&& realisation_centers, Tensor3&& g);
    // Sample standard deviation over number_of_samples realisations; zeros for one.
    Tensor3 standard_deviation(std::size_t number_of_samples) const;

private:
    void take_first(std::vector<double>&& realisation_centers, Tensor3&& g);
    void accumulate(const std::vector<double>& realisation_centers, const Tensor3& g);
};
