#include "domain/bins_table.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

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

// A line with every cell no longer than its header.
std::uint64_t shortest_line_bytes() {
    std::uint64_t bytes = 2;
    for (const char* header : headers) {
        bytes += std::strlen(header) + 3;
    }
    return bytes;
}

// Separator, header, separator, the rows and the closing separator.
std::uint64_t lines_of(std::uint64_t rows) { return saturating_sum(rows, 4); }

void require_table_memory(std::uint64_t bytes, std::uint64_t rows) {
    require_memory(bytes, [&] { return "per-class table lines for " + count_of(rows, "class", "classes"); });
}

}  // namespace

BinsTable::BinsTable(const PYDomain& domain, int precision)
    // A negative precision means the default of six digits, as for a stream.
    : domain_(domain), precision_(precision < 0 ? 6 : std::min(precision, longest_exact_decimal)) {
    const std::uint64_t rows = domain.radii.size();
    // Every line is at least as long as the header line, which is known before
    // any value is computed: a table that cannot fit is refused at once.
    require_table_memory(saturating_product(lines_of(rows), shortest_line_bytes()), rows);

    volumes_ = domain.get_particle_volumes();
    counts_ = domain.get_number_of_particles_per_radius();
    densities_ = domain.get_particle_densities_per_radius();
    fractions_ = domain.get_volume_fraction_per_radius();

    for (std::size_t c = 0; c < columns; ++c) {
        widths_[c] = std::strlen(headers[c]);
    }
    char cell[cell_capacity];
    // A row of seven cells takes about a microsecond.
    InterruptPoller poller(1024);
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
    require_table_memory(saturating_product(line_count_, line_bytes_), rows);
}

std::size_t BinsTable::format_cell(std::size_t row, std::size_t column, char* out) const {
    char* const last = out + cell_capacity;
    std::to_chars_result written{};
    if (column == 0) {
        written = std::to_chars(out, last, static_cast<int>(row));
    } else if (column == 5) {
        written = std::to_chars(out, last, counts_[row]);
    } else {
        double value = 0.0;
        switch (column) {
            case 1: value = domain_.radii[row]; break;
            case 2: value = volumes_[row]; break;
            case 3: value = domain_.number_fractions[row]; break;
            case 4: value = fractions_[row]; break;
            default: value = densities_[row]; break;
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

void BinsTable::write(char* out) const {
    out = write_separator(out);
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
    out = write_separator(out);

    char cell[cell_capacity];
    // The rows also touch the buffer's pages for the first time.
    InterruptPoller poller(1024);
    const std::size_t rows = domain_.radii.size();
    for (std::size_t row = 0; row < rows; ++row) {
        poller.tick();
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
    }
    write_separator(out);
}
