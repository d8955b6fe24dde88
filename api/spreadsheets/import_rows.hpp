// The file rows of a compare-and-replace workbook: the data sheet chosen, its header mapped to the
// kind's fields, blank and example rows left out. Shared by the compare and the replace.
#pragma once

#include <cstdint>
#include <vector>

#include "api/spreadsheets/import_kinds.hpp"
#include "api/spreadsheets/xlsx_reader.hpp"
#include "common/json.hpp"

namespace vamor::api {

// Each data row as {field: text}. Throws HttpError 400 "表格无数据（请填写「对比导入」工作表）"
// when the chosen sheet has fewer than two rows, "表头无法识别，请先下载最新对比导入模板（须含村民小组/户号等列）"
// when no sheet's first row names a field of the kind, or what reading a sheet throws.
std::vector<Json> read_import_rows(const xlsx::Workbook& book, const ImportKind& kind);

// The years the rows name (whole, not zero), ascending, each once.
std::vector<std::int64_t> file_years(const std::vector<Json>& rows);

// file_years, with 400 "种田补贴导入必须填写年度" when there are none.
std::vector<std::int64_t> required_years(const std::vector<Json>& rows);

// "[2023, 2024]" / "2023,2024" (`sep` between the years).
std::string years_text(const std::vector<std::int64_t>& years, const char* sep);

}  // namespace vamor::api
