#include "domain/bins_table.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "runtime/allocation_size.hpp"
#include "runtime/interrupt_check.hpp"

namespace {

constexpr const char* headers[BinsTable::columns] = {
    "bin",           "radius (m)",     "particle_volume (m^3)", "number_fraction",
    "volume_fraction", "particle_count", "number_density (1/m^3)",
};

// No double has more significant decimal digits than this, and no decimal
// exponent reaches it: a larger precision prints the same exact expansion.
constexpr int longest_exact_decimal = 767;

// The longest cell: that many digits, a sign, a decimal point and either an
// exponent or the leading "0.000" of the fixed form.
constexpr std::size_t cell_capacity = longest_exact_decimal + 16;

// Separator, header, separator, the rows and the closing separator.
std::uint64_t lines_of(std::uint64_t rows) { return saturating_sum(rows, 4); }

}  // namespace

BinsTable::BinsTable(std::span<const double> radii, std::vector<double> particle_volumes,
                     std::span<const double> number_fractions, std::vector<double> volume_fractions,
                     std::vector<std::int64_t> particle_counts, std::vector<double> number_densities, int precision)
    : radii_(radii),
      particle_volumes_(std::move(particle_volumes)),
      number_fractions_(number_fractions),
      volume_fractions_(std::move(volume_fractions)),
      particle_counts_(std::move(particle_counts)),
      number_densities_(std::move(number_densities)),
      // A negative precision means the default of six digits, as for a stream.
      precision_(precision < 0 ? 6 : std::min(precision, longest_exact_decimal)) {
    for (std::size_t c = 0; c < columns; ++c) {
        widths_[c] = std::strlen(headers[c]);
    }
    char cell[cell_capacity];
    // A row of seven cells takes about a microsecond.
    InterruptPoller poller(1024);
    const std::size_t rows = radii_.size();
    for (std::size_t row = 0; row < rows; ++row) {
        poller.tick();
        for (std::size_t c = 0; c < columns; ++c) {
            widths_[c] = std::max(widths_[c], format_cell(row, c, cell));
        }
    }
    line_count_ = lines_of(rows);
    line_bytes_ = 2;
    for (const std::size_t width : widths_) {
        line_bytes_ += width + 3;
    }
}

std::uint64_t BinsTable::size_to_hold() const {
    const std::uint64_t rows = radii_.size();
    const std::uint64_t bytes = saturating_product(line_count_, line_bytes_);
    require_memory(bytes, [&] { return "per-class table lines for " + count_of(rows, "class", "classes"); });
    return bytes;
}

std::size_t BinsTable::format_cell(std::size_t row, std::size_t column, char* out) const {
    char* const last = out + cell_capacity;
    std::to_chars_result written{};
    if (column == 0) {
        written = std::to_chars(out, last, static_cast<int>(row));
    } else if (column == 5) {
        written = std::to_chars(out, last, particle_counts_[row]);
    } else {
        double value = 0.0;
        switch (column) {
            case 1: value = radii_[row]; break;
            case 2: value = particle_volumes_[row]; break;
            case 3: value = number_fractions_[row]; break;
            case 4: value = volume_fractions_[row]; break;
            default: value = number_densities_[row]; break;
        }
        // printf's %g with that many significant digits in the "C" locale: the
        // text of a stream in the default notation, without building a stream.
        written = std::to_chars(out, last, value, std::chars_format::general, precision_);
    }
    return static_cast<std::size_t>(written.ptr - out);
}

char* BinsTable::write_separator(char* out) const {
    *out++ = '+';
    for (const std::size_t width : widths_) {
        std::memset(out, '-', width + 2);
        out += width + 2;
        *out++ = '+';
    }
    *out++ = '\n';
    return out;
}

char* BinsTable::write_header(char* out) const {
    *out++ = '|';
    for (std::size_t c = 0; c < columns; ++c) {
        const std::size_t length = std::strlen(headers[c]);
        *out++ = ' ';
        std::memcpy(out, headers[c], length);
        std::memset(out + length, ' ', widths_[c] - length);
        out += widths_[c];
        *out++ = ' ';
        *out++ = '|';
    }
    *out++ = '\n';
    return out;
}

char* BinsTable::write_row(std::size_t row, char* out) const {
    char cell[cell_capacity];
    *out++ = '|';
    for (std::size_t c = 0; c < columns; ++c) {
        const std::size_t length = format_cell(row, c, cell);
        *out++ = ' ';
        std::memset(out, ' ', widths_[c] - length);
        out += widths_[c] - length;
        std::memcpy(out, cell, length);
        out += length;
        *out++ = ' ';
        *out++ = '|';
    }
    *out++ = '\n';
    return out;
}

void BinsTable::write_lines(std::uint64_t first, std::uint64_t count, char* out) const {
    const std::uint64_t closing = line_count_ - 1;
    // The rows also touch the buffer's pages for the first time.
    InterruptPoller poller(1024);
    for (std::uint64_t line = first; line < first + count; ++line) {
        poller.tick();
        if (line == 1) {
            out = write_header(out);
        } else if (line == 0 || line == 2 || line == closing) {
            out = write_separator(out);
        } else {
            out = write_row(static_cast<std::size_t>(line - 3), out);
        }
    }
}

void BinsTable::write(char* out) const { write_lines(0, line_count_, out); }

void BinsTable::print(TableOutput& output) const {
    // Whole lines of about polled_slice bytes: each write takes about a
    // millisecond, and the text is never held whole.
    const std::size_t lines_per_slice = std::max<std::size_t>(1, polled_slice / line_bytes_);
    const std::unique_ptr<char[]> slice = std::make_unique_for_overwrite<char[]>(lines_per_slice * line_bytes_);
    output.flush();
    for_each_polled_slice(
        line_count_,
        [&](std::size_t first, std::size_t last) {
            write_lines(first, last - first, slice.get());
            output.write(slice.get(), (last - first) * line_bytes_);
        },
        lines_per_slice);
    // Python code run at the polls may have written to the destination.
    output.flush();
}
