#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Where BinsTable::print sends its text. flush() comes before the first slice,
// so that what the destination held earlier goes first, and after the last;
// write() takes one slice. Either may throw, which ends the print.
class TableOutput {
public:
    virtual void flush() = 0;
    virtual void write(const char* data, std::size_t size) = 0;

protected:
    ~TableOutput() = default;
};

// A per-class table, measured before it is written: a first pass over the cells
// finds the column widths, so every line has a known length before any text is
// made. The text then goes either into one buffer of exactly size() bytes (a
// Python str) or to a TableOutput a slice of lines at a time, so printing never
// holds the whole text.
class BinsTable {
public:
    static constexpr std::size_t columns = 7;

    // The columns' values, one per class, in the table's column order. The radii
    // and number fractions are viewed, not copied: the table must not outlive
    // the vectors they view.
    BinsTable(std::span<const double> radii, std::vector<double> particle_volumes,
              std::span<const double> number_fractions, std::vector<double> volume_fractions,
              std::vector<std::int64_t> particle_counts, std::vector<double> number_densities, int precision);

    // Bytes of the text, without a terminating zero.
    std::uint64_t size() const { return line_count_ * line_bytes_; }

    // size(), for a caller about to hold the whole text; throws AllocationTooLarge
    // (MemoryError) when it cannot fit this machine.
    std::uint64_t size_to_hold() const;

    // Writes the size() bytes of the text to `out`.
    void write(char* out) const;

    // Writes the text to `output` in slices of whole lines, with an interrupt
    // check after each, between a flush before and a flush after.
    void print(TableOutput& output) const;

private:
    std::span<const double> radii_;
    std::vector<double> particle_volumes_;
    std::span<const double> number_fractions_;
    std::vector<double> volume_fractions_;
    std::vector<std::int64_t> particle_counts_;
    std::vector<double> number_densities_;
    int precision_;
    std::size_t widths_[columns];
    // Every line, separators and header included, has the same length.
    std::uint64_t line_count_;
    std::uint64_t line_bytes_;

    // Writes the text of cell (row, column) to `out`, which holds at least
    // cell_capacity bytes; returns its length.
    std::size_t format_cell(std::size_t row, std::size_t column, char* out) const;
    // Lines first .. first + count - 1 of the text, written to `out`.
    void write_lines(std::uint64_t first, std::uint64_t count, char* out) const;
    char* write_separator(char* out) const;
    char* write_header(char* out) const;
    char* write_row(std::size_t row, char* out) const;
};
