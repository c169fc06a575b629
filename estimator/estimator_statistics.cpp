/*
 * Derives averages and rates from the accumulated totals of an estimate and prints them as a
 * bordered text table. The ratios share one helper that handles a zero divisor, so a record
 * without completed samples can still be printed.
 */
#include "estimator/estimator_statistics.hpp"

#include <iomanip>
#include <ostream>

#include "runtime/text_stream.hpp"

namespace {

// Zero here stands for no data as well as for a true zero, for instance when no insertion was
// attempted.
double ratio_or_zero(double numerator, std::uint64_t divisor) {
    return divisor == 0 ? 0.0 : numerator / static_cast<double>(divisor);
}

}  // namespace

double EstimatorStatistics::acceptance_rate() const {
    return ratio_or_zero(static_cast<double>(accepted_insertions), attempted_insertions);
}

double EstimatorStatistics::mean_sphere_count() const {
    return ratio_or_zero(static_cast<double>(total_spheres), completed_samples);
}

double EstimatorStatistics::mean_runtime_seconds() const {
    return ratio_or_zero(total_runtime_seconds, completed_samples);
}

// The widths 31 and 16, plus a space on either side, match the 33 and 18 dashes of the border, so
// change them together. setw only pads: a longer label or value is printed whole and pushes the
// right edge out.
void print_table_row(const std::string& label, const std::string& value, std::ostream& out) {
    out << "| " << std::left << std::setw(31) << label << " | " << std::right << std::setw(16) << value << " |\n";
}

void print_estimator_statistics(const EstimatorStatistics& s, std::ostream& out) {
    const char* const border = "+---------------------------------+------------------+\n";
    out << border;
    print_table_row("completed samples",
                    std::to_string(s.completed_samples) + "/" + std::to_string(s.requested_samples), out);
    print_table_row("attempted insertions", std::to_string(s.attempted_insertions), out);
    print_table_row("accepted insertions", std::to_string(s.accepted_insertions), out);
    print_table_row("rejected insertions", std::to_string(s.rejected_insertions), out);
    print_table_row("acceptance rate", fixed_six_decimals(s.acceptance_rate()), out);
    print_table_row("mean sphere count", fixed_six_decimals(s.mean_sphere_count()), out);
    print_table_row("mean packing fraction", fixed_six_decimals(s.mean_packing_fraction), out);
    print_table_row("total runtime [seconds]", fixed_six_decimals(s.total_runtime_seconds), out);
    print_table_row("mean runtime [seconds]", fixed_six_decimals(s.mean_runtime_seconds()), out);
    out << border << std::endl;
}
