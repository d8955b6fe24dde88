/*
 * Reads uploaded workbooks for the imports and turns the reader's errors into HTTP answers. A
 * caller typically opens the bytes, picks a sheet, gets the fields of the header row, asks where
 * the data begins and then builds a record per row. The field pointers that header_fields returns
 * lead into the caller's map, so that map must outlive them.
 */
#include "api/spreadsheets/import_sheet.hpp"

#include "api/web/http_error.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

[[noreturn]] void refuse(const xlsx::ReadError& e) {
    switch (e.why) {
        case xlsx::ReadError::Why::too_large: throw web::HttpError(400, "文件过大");
        case xlsx::ReadError::Why::not_xlsx:
        case xlsx::ReadError::Why::unreadable: break;
    }
    throw web::HttpError(400, "无法读取 Excel 文件");
}

// A cell as written: text untrimmed, other values as the import reads them.
std::string written_text(const xlsx::Cell& cell) {
    return cell.kind == xlsx::Cell::Kind::text ? cell.value : xlsx::cell_text(cell);
}

}  // namespace

std::string_view upload_bytes(const web::Request& rq) {
    const auto part = rq.form_part("file");
    if (!part) web::throw_field_error(Json::array({"body", "file"}), "field required", "value_error.missing");
    return part->content;
}

xlsx::Workbook open_workbook(std::string_view bytes) {
    // Tested before the bytes are copied into a string, so that an oversized upload is not
    // duplicated in memory first.
    if (bytes.size() > xlsx::kMaxWorkbookBytes) throw web::HttpError(400, "文件过大");
    try {
        return xlsx::Workbook(std::string(bytes));
    } catch (const xlsx::ReadError& e) {
        refuse(e);
    }
}

std::vector<std::vector<std::string>> active_sheet_texts(std::string_view bytes) {
    // Reports an oversized file as a ReadError, like the reader's own failures, so this function's
    // callers deal with one error type and not with HttpError.
    if (bytes.size() > xlsx::kMaxWorkbookBytes) throw xlsx::ReadError(xlsx::ReadError::Why::too_large, "workbook too large");
    const xlsx::Workbook book{std::string(bytes)};
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : book.sheet(book.active_index()).rows) {
        std::vector<std::string> texts;
        for (const auto& cell : row.cells) {
            // Cells carry their own column number and may leave gaps. Cells in columns 0 and 3
            // give four texts, those at 1 and 2 empty.
            if (texts.size() <= cell.col) texts.resize(cell.col + 1);
            texts[cell.col] = xlsx::cell_text(cell);
        }
        rows.push_back(std::move(texts));
    }
    return rows;
}

const xlsx::Sheet& sheet_at(const xlsx::Workbook& book, std::size_t index) {
    try {
        return book.sheet(index);
    } catch (const xlsx::ReadError& e) {
        refuse(e);
    }
}

std::optional<std::size_t> sheet_named(const xlsx::Workbook& book, std::initializer_list<const char*> names) {
    const auto& have = book.sheet_names();
    // The names form the outer loop, so an earlier name wins even when a later one belongs to a
    // sheet further forward.
    for (const char* name : names)
        for (std::size_t i = 0; i < have.size(); ++i)
            if (have[i] == name) return i;
    return std::nullopt;
}

std::vector<const std::string*> header_fields(const xlsx::Sheet& sheet, const HeaderMap& map) {
    std::vector<const std::string*> out;
    if (sheet.rows.empty()) return out;
    for (const auto& cell : sheet.rows.front().cells) {
        const auto it = map.find(xlsx::cell_text(cell));
        if (it == map.end()) continue;
        // Unrecognised headers are skipped before this point, so the list ends at the last
        // recognised column and gaps inside it are null.
        if (out.size() <= cell.col) out.resize(cell.col + 1u, nullptr);
        out[cell.col] = &it->second;
    }
    return out;
}

bool any_field(const std::vector<const std::string*>& fields) {
    for (const auto* f : fields)
        if (f) return true;
    return false;
}

std::size_t data_start(const xlsx::Sheet& sheet, const HeaderMap& map) {
    if (sheet.rows.size() < 2) return 1;
    for (const auto& cell : sheet.rows[1].cells) {
        // Compared untrimmed: a text cell with blanks around a field name is not a key of the map,
        // which makes the second row count as data.
        const std::string text = written_text(cell);
        if (!text.empty() && !map.count(text)) return 1;
    }
    return 2;
}

bool blank_row(const xlsx::Row& row) {
    for (const auto& cell : row.cells)
        if (!xlsx::cell_text(cell).empty()) return false;
    return true;
}

Json record_of(const xlsx::Row& row, const std::vector<const std::string*>& fields) {
    Json record = Json::object();
    for (std::size_t col = 0; col < fields.size(); ++col) {
        if (!fields[col]) continue;
        // A row may have no cell in this column; the field still gets an entry, with empty text,
        // so records of one sheet have the same keys.
        const xlsx::Cell* cell = row.at(col);
        record[*fields[col]] = cell ? xlsx::cell_text(*cell) : std::string();
    }
    return record;
}

}  // namespace vamor::api
