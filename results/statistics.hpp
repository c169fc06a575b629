#pragma once

#include <cstddef>
#include <vector>

// The record of one simulation run. Trivially copyable and shared by layout
// between modules: whoever creates one value-initialises it before filling it.
struct Statistics {
    std::size_t attempted_insertions;
    std::size_t accepted_insertions;
    std::size_t rejected_insertions;
    std::size_t consecutive_rejections;
    std::size_t sphere_count;
    double radius_min;
    double radius_max;
    double radius_mean;
    double radius_median;
    double radius_std;
    double packing_fraction_geometry;
    double packing_fraction_simulator;
    double total_runtime_seconds;
    double benchmark_start_seconds;
    double benchmark_end_seconds;

    void start_benchmark();
    void end_benchmark();
    // Writes the bordered table to std::cout.
    void print() const;
};

// The median of values sorted in ascending order, not empty: the middle one, or
// half the sum of the two middle ones.
double median_of_sorted(const std::vector<double>& sorted);
