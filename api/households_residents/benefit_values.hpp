// How imported and stored values are read by the benefit history and the spreadsheet imports: a
// value's text, and dates, decimals and whole numbers read from it. Values are JSON as rows hold
// them: texts read from a workbook, or typed values read from the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace vamor::api {

// Null: ""; whole numbers their digits; other numbers their shortest decimal text ("2.5", "3.0");
// booleans "True" / "False"; text trimmed.
std::string value_cell_text(const Json& v);

// The text, trimmed, with "/" read as "-"; its first 10 characters as a calendar date
// ("2024-1-5" or "2024/01/05" give "2024-01-05"). nullopt when empty or unreadable.
std::optional<std::string> read_date(const Json& v);

// The text, trimmed and without thousands commas, as a finite decimal number (exponent notation
// accepted). nullopt when empty or unreadable.
std::optional<double> read_decimal(const Json& v);

// The text, trimmed, read as a decimal number and cut toward zero ("2.9" gives 2). nullopt when
// empty, unreadable or beyond a 64-bit integer.
std::optional<std::int64_t> read_whole(const Json& v);

// The value of `row[key]`, or null when the row lacks it.
const Json& row_value(const Json& row, std::string_view key);
// value_cell_text of row[key].
std::string row_text(const Json& row, std::string_view key);

}  // namespace vamor::api
