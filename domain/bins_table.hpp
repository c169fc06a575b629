#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "domain/py_domain.hpp"

// A domain's per-class table, measured before it is written: a first pass over
// the cells finds the column widths, so the length of the text is known, and
// checked against the machine's memory, before any of the text is held. The
// text then goes straight into one buffer of exactly that length, whether a
// Python str or the buffer that print_bins prints.
class BinsTable {
public:
    static constexpr std::size_t columns = 7;

    // Computes the values the table shows and the column widths; throws
    // AllocationTooLarge (MemoryError) when the text cannot fit this machine.
    BinsTable(const PYDomain& domain, int precision);

    // Bytes of the text, without a terminating zero.
    std::uint64_t size() const { return line_count_ * line_bytes_; }

    // Writes the size() bytes of the text to `out`.
    void write(char* out) const;

private:
    const PYDomain& domain_;
    int precision_;
    std::vector<double> volumes_;
    std::vector<std::int64_t> counts_;
    std::vector<double> densities_;
    std::vector<double> fractions_;
    std::size_t widths_[columns];
    // Every line, separators and header included, has the same length.
    std::uint64_t line_count_;
    std::uint64_t line_bytes_;

    // Writes the text of cell (row, column) to `out`, which holds at least
    // cell_capacity bytes; returns its length.
    std::size_t format_cell(std::size_t row, std::size_t column, char* out) const;
    char* write_separator(char* out) const;
};
