// Reading xlsx workbooks that clerks fill in (any spreadsheet program may have written them): the
// sheets in workbook order with their names, and each sheet's cells as values — shared and inline
// strings (rich text runs joined, phonetic runs left out), numbers, booleans, the cached values of
// formulas, error values, and dates and times wherever the cell's number format is one (built-in,
// Chinese built-in or custom). Only what a sheet's cells hold is read: no styles beyond number
// formats, no formulas re-calculated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vamor::xlsx {

// Bounds of what is read at all: the workbook file, and the sum of its unpacked parts.
inline constexpr std::size_t kMaxWorkbookBytes = 20u * 1024 * 1024;
inline constexpr std::size_t kMaxUnpackedBytes = 200u * 1024 * 1024;

struct Limits {
    std::size_t workbook_bytes = kMaxWorkbookBytes;
    // The sum of the parts' declared sizes, and apart from it the memory the cells read take.
    std::size_t unpacked_bytes = kMaxUnpackedBytes;
};

struct ReadError : std::runtime_error {
    enum class Why {
        too_large,    // over one of the bounds above
        not_xlsx,     // not a ZIP archive, or one without a workbook
        unreadable,   // a workbook whose parts do not parse
    };
    ReadError(Why why, const std::string& what) : std::runtime_error(what), why(why) {}
    Why why;
};

struct Cell {
    enum class Kind : std::uint8_t { empty, text, number, boolean, date, time, error };
    Kind kind = Kind::empty;
    std::uint16_t col = 0;  // 0-based column
    // text and error: the value; number: the literal as stored ("12", "2.5", "1E+20");
    // date: "YYYY-MM-DD"; time: "HH:MM:SS".
    std::string value;
    double number = 0;  // number; boolean (1 or 0); date and time (the serial day number)
};

// One row's cells in column order; columns without a cell are absent.
struct Row {
    std::vector<Cell> cells;
    // The cell of 0-based column `col`, or null.
    const Cell* at(std::size_t col) const;
};

struct Sheet {
    std::string name;
    std::vector<Row> rows;  // row i is the sheet's row i+1; up to the last row that has a cell
};

class Workbook {
public:
    // Opens `bytes` as an xlsx workbook (the bytes are kept). Throws ReadError; too_large also
    // later, from sheet(), once the cells read pass `limits`.
    explicit Workbook(std::string bytes, const Limits& limits = {});
    ~Workbook();
    Workbook(Workbook&&) noexcept;
    Workbook& operator=(Workbook&&) noexcept;

    // Sheet names in workbook order.
    const std::vector<std::string>& sheet_names() const { return names_; }
    // Index of the sheet the workbook opens on.
    std::size_t active_index() const { return active_; }
    // The cells of sheet `index`, read at the first call. Throws ReadError (unreadable) for a
    // sheet that does not parse, std::out_of_range for a bad index. Not for concurrent use.
    const Sheet& sheet(std::size_t index) const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    std::vector<std::string> names_;
    std::size_t active_ = 0;
};

// The text of a cell as the import rules read it: empty for an empty cell, a date's
// "YYYY-MM-DD", a whole number's digits ("12"), other numbers their shortest decimal text
// ("2.5", "1e+20"), booleans "True" / "False", text and errors with surrounding blanks removed.
std::string cell_text(const Cell& cell);

}  // namespace vamor::xlsx
