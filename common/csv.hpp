// CSV text as spreadsheet programs read it: comma separated, CRLF line ends, a field quoted only
// when it holds a comma, a quote or a line break (quotes inside doubled).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vamor {

// One record, with its CRLF.
std::string csv_line(const std::vector<std::string>& fields);

// The byte-order mark that makes spreadsheet programs read a CSV file as UTF-8.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace vamor
