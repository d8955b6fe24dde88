// How a module outside spreadsheets/ reads an uploaded workbook: the spreadsheets module publishes
// its reader on the shared state under kActiveSheetTexts, so that no other group includes it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vamor::api {

// The cells of the sheet a workbook opens on, row by row from the first, each row as cell texts
// up to its last cell (the texts the imports read: trimmed, "12" for a whole number, dates as
// "YYYY-MM-DD"; "" where a row has no cell). Throws std::runtime_error for bytes that are no
// readable xlsx workbook or lie beyond the reader's bounds.
using ActiveSheetTexts = std::function<std::vector<std::vector<std::string>>(std::string_view bytes)>;
inline constexpr const char* kActiveSheetTexts = "xlsx.active_sheet_texts";

}  // namespace vamor::api
