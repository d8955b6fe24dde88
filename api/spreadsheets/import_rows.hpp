// The file rows of a compare-and-replace workbook: the data sheet chosen, its header mapped to the
// kind's fields, blank and example rows left out. Shared by the compare and the replace.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/spreadsheets/import_kinds.hpp"
#include "common/xlsx_reader.hpp"
#include "common/json.hpp"

namespace vamor::api {

// The data rows, read where they lie in the sheet: a row's texts are made when asked for, so that
// a compare of thousands of rows builds no record of each. Valid while the workbook lives.
class ImportRows {
public:
    // `fields`: the field of each column of the sheet, null where none.
    ImportRows(const xlsx::Sheet& sheet, const std::vector<const std::string*>& fields, std::size_t first_row);
    ImportRows(ImportRows&&) = default;
    ImportRows(const ImportRows&) = delete;
    ImportRows& operator=(const ImportRows&) = delete;

    std::size_t size() const { return rows_.size(); }
    // The text of `field` in data row `i`: the right-most column of the field, "" when none.
    std::string text(std::size_t i, std::string_view field) const;
    // Data row `i` as {field: text}, an entry for each recognised column.
    Json record(std::size_t i) const;

private:
    const xlsx::Sheet* sheet_;
    std::vector<std::string> names_;               // by column, "" where none
    std::vector<const std::string*> fields_;       // into names_, null where none
    std::unordered_map<std::string_view, std::size_t> column_of_;  // keys into names_
    std::vector<std::size_t> rows_;                // sheet row indices
};

// The data rows of the workbook for `kind`. Throws HttpError 400 "表格无数据（请填写「对比导入」工作表）"
// when the chosen sheet has fewer than two rows, "表头无法识别，请先下载最新对比导入模板（须含村民小组/户号等列）"
// when no sheet's first row names a field of the kind, or what reading a sheet throws.
ImportRows import_rows(const xlsx::Workbook& book, const ImportKind& kind);

// The years the rows name (whole, not zero), ascending, each once.
std::vector<std::int64_t> file_years(const ImportRows& rows);

// file_years, with 400 "种田补贴导入必须填写年度" when there are none.
std::vector<std::int64_t> required_years(const ImportRows& rows);

// "[2023, 2024]" / "2023,2024" (`sep` between the years).
std::string years_text(const std::vector<std::int64_t>& years, const char* sep);

}  // namespace vamor::api
