/*
 * Times a run, prints its figures as a bordered text table on standard output, and takes the
 * median of sorted values. The start call stores a clock reading; the end call takes a second one
 * and sets the runtime that the table shows, so start, end and print belong in that order.
 */
#include "results/statistics.hpp"

#include <chrono>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "runtime/text_stream.hpp"

namespace {

double system_clock_seconds() {
    const std::int64_t nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // A present-day nanosecond count exceeds 2^53, so the double resolves about a quarter of a
    // microsecond, still finer than the six decimals printed.
    return static_cast<double>(nanoseconds) / 1e9;
}

void print_row(std::ostream& out, const std::string& label, const std::string& value) {
    // setw pads but does not cut: widths 30 and 15 plus a space on each side match the border's 32
    // and 17 dashes, and longer text pushes the frame out.
    out << "| " << std::left << std::setw(30) << label << " | " << std::right << std::setw(15) << value << " |\n";
}

}  // namespace

void Statistics::start_benchmark() { benchmark_start_seconds = system_clock_seconds(); }

void Statistics::end_benchmark() {
    benchmark_end_seconds = system_clock_seconds();
    total_runtime_seconds = benchmark_end_seconds - benchmark_start_seconds;
}

void Statistics::print() const {
    std::ostream& out = std::cout;
    const std::string border = "+" + std::string(32, '-') + "+" + std::string(17, '-') + "+\n";
    out << border;
    print_row(out, "sphere count", std::to_string(sphere_count));
    print_row(out, "packing fraction geometry", fixed_six_decimals(packing_fraction_geometry));
    print_row(out, "packing fraction simulator", fixed_six_decimals(packing_fraction_simulator));
    print_row(out, "attempted insertions", std::to_string(attempted_insertions));
    print_row(out, "accepted insertions", std::to_string(accepted_insertions));
    print_row(out, "rejected insertions", std::to_string(rejected_insertions));
    print_row(out, "consecutive rejections", std::to_string(consecutive_rejections));
    print_row(out, "radius min", fixed_six_decimals(radius_min));
    print_row(out, "radius max", fixed_six_decimals(radius_max));
    print_row(out, "radius mean", fixed_six_decimals(radius_mean));
    print_row(out, "radius median", fixed_six_decimals(radius_median));
    print_row(out, "radius std", fixed_six_decimals(radius_std));
    print_row(out, "total_runtime [seconds]", fixed_six_decimals(total_runtime_seconds));
    out << border;
    out << "\n" << std::flush;
}

// Needs ascending, non-empty input, since n = 0 would index before the start. {1, 2, 4} gives 2;
// {1, 2, 4, 8} gives (2 + 4) * 0.5 = 3.
double median_of_sorted(const std::vector<double>& sorted) {
    const std::size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
}
