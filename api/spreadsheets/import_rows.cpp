/*
 * Selects the sheet of a workbook that holds the data, maps its header to fields and keeps the
 * indices of the rows worth importing; cell texts are read from the sheet only when asked for. The
 * sheet preferred by name is tried first, and the other sheets are searched only when its header
 * maps to nothing. The year helpers go through the finished rows again and collect the distinct
 * years, which the caller can use to limit what it replaces.
 */
#include "api/spreadsheets/import_rows.hpp"

#include <set>

#include "api/households_residents/benefit_values.hpp"
#include "api/spreadsheets/import_rules.hpp"
#include "api/spreadsheets/import_sheet.hpp"
#include "api/web/http_error.hpp"

namespace vamor::api {
namespace {

// emplace keeps the first entry for a key, so the kind's own headers and field names take
// precedence over an alias with the same text.
HeaderMap heading_map(const ImportKind& kind) {
    HeaderMap map;
    for (const auto& c : kind.template_columns) {
        map.emplace(c.header, c.field);
        map.emplace(c.field, c.field);
    }
    for (const auto& alias : HEADER_ALIASES) map.emplace(alias.header, alias.field);
    return map;
}

bool is_instructions(const std::string& title) {
    for (const char* mark : {"说明", "readme", "README"})
        if (title.find(mark) != std::string::npos) return true;
    return false;
}

std::size_t data_sheet(const xlsx::Workbook& book) {
    // A preferred name wins over sheet order. Failing that, the first sheet whose title has no
    // instructions mark is taken, and the active sheet only when every title has one.
    if (const auto named = sheet_named(book, {"对比导入", "导入模板", "Sheet1", "sheet1"})) return *named;
    const auto& names = book.sheet_names();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (!is_instructions(names[i])) return i;
    return book.active_index();
}

}  // namespace

ImportRows::ImportRows(const xlsx::Sheet& sheet, const std::vector<const std::string*>& fields, std::size_t first_row)
    : sheet_(&sheet) {
    // Names are copied: the header map the fields point into is the caller's.
    for (const auto* f : fields) names_.push_back(f ? *f : std::string());
    // The pointers are taken in a second loop, once names_ is complete: a push_back that grew the
    // vector would move the strings and leave fields_ and the keys of column_of_ dangling.
    for (std::size_t col = 0; col < names_.size(); ++col) {
        fields_.push_back(fields[col] ? &names_[col] : nullptr);
        if (fields[col]) column_of_[names_[col]] = col;  // the right-most column of a field wins
    }
    for (std::size_t i = first_row; i < sheet.rows.size(); ++i) {
        if (blank_row(sheet.rows[i])) continue;
        // text() addresses rows by their position in rows_, so the row is added first, tested for
        // the example marker, and taken out again if it has one.
        rows_.push_back(i);
        const std::size_t at = rows_.size() - 1;
        // The spaces keep a marker from being formed by the end of one field and the start of the
        // next.
        if (is_example_text(text(at, "name") + " " + text(at, "head_name") + " " + text(at, "remark") + " " +
                            text(at, "household_name")))
            rows_.pop_back();
    }
}

std::string ImportRows::text(std::size_t i, std::string_view field) const {
    const auto it = column_of_.find(field);
    if (it == column_of_.end()) return {};
    const xlsx::Cell* cell = sheet_->rows[rows_[i]].at(it->second);
    return cell ? xlsx::cell_text(*cell) : std::string();
}

Json ImportRows::record(std::size_t i) const { return record_of(sheet_->rows[rows_[i]], fields_); }

ImportRows import_rows(const xlsx::Workbook& book, const ImportKind& kind) {
    if (book.sheet_names().empty()) throw web::HttpError(400, "表格无数据（请填写「对比导入」工作表）");
    const std::size_t chosen = data_sheet(book);
    const xlsx::Sheet* sheet = &sheet_at(book, chosen);
    // This check comes before the search through other sheets, so a chosen sheet with fewer than
    // two rows ends the import at once.
    if (sheet->rows.size() < 2) throw web::HttpError(400, "表格无数据（请填写「对比导入」工作表）");
    const HeaderMap map = heading_map(kind);
    // The pointers lead into map, which therefore has to stay alive until the ImportRows
    // constructor has copied the names.
    auto fields = header_fields(*sheet, map);
    // A workbook whose data lie on another sheet than the one picked by name.
    for (std::size_t i = 0; !any_field(fields) && i < book.sheet_names().size(); ++i) {
        if (i == chosen) continue;
        const xlsx::Sheet& other = sheet_at(book, i);
        if (other.rows.size() < 2) continue;
        auto other_fields = header_fields(other, map);
        if (!any_field(other_fields)) continue;
        sheet = &other;
        fields = std::move(other_fields);
    }
    if (!any_field(fields))
        throw web::HttpError(400, "表头无法识别，请先下载最新对比导入模板（须含村民小组/户号等列）");
    return ImportRows(*sheet, fields, data_start(*sheet, map));
}

std::vector<std::int64_t> file_years(const ImportRows& rows) {
    std::set<std::int64_t> years;
    // The set removes duplicates and sorts: rows naming 2024, 2023 and 2024 give {2023, 2024}.
    // Empty, unreadable and zero years are passed over.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (const auto y = read_whole(Json(rows.text(i, "year"))); y && *y != 0) years.insert(*y);
    return {years.begin(), years.end()};
}

std::vector<std::int64_t> required_years(const ImportRows& rows) {
    auto years = file_years(rows);
    if (years.empty()) throw web::HttpError(400, "种田补贴导入必须填写年度");
    return years;
}

std::string years_text(const std::vector<std::int64_t>& years, const char* sep) {
    std::string out;
    for (const auto y : years) out += (out.empty() ? "" : sep) + std::to_string(y);
    return out;
}

}  // namespace vamor::api
