// What the imports share in reading an uploaded workbook: the upload itself, the choice of sheet,
// the header row mapped to fields, where the data begins, and one row as a record of texts.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/xlsx_reader.hpp"
#include "api/web/request.hpp"
#include "common/json.hpp"

namespace vamor::api {

// The bytes uploaded as the multipart part "file". Throws HttpError 422 when there is no such part.
std::string_view upload_bytes(const web::Request& rq);

// The uploaded bytes as a workbook. Throws HttpError 400 "文件过大" beyond the reader's bounds and
// "无法读取 Excel 文件" for anything else that does not read as a workbook.
xlsx::Workbook open_workbook(std::string_view bytes);

// The texts of the sheet `bytes` opens on, row by row (ActiveSheetTexts of workbook_texts.hpp).
// Throws xlsx::ReadError.
std::vector<std::vector<std::string>> active_sheet_texts(std::string_view bytes);

// A sheet's cells as read, with the same 400 answers for a sheet that does not read.
const xlsx::Sheet& sheet_at(const xlsx::Workbook& book, std::size_t index);

// The first sheet whose name is one of `names` (in that order of preference).
std::optional<std::size_t> sheet_named(const xlsx::Workbook& book, std::initializer_list<const char*> names);

// Header text (or field name) -> field; the first mapping of a text wins.
using HeaderMap = std::unordered_map<std::string, std::string>;

// The field of each column of the sheet's first row (trimmed text through `map`), null where the
// header says nothing. Empty when the sheet has no rows.
std::vector<const std::string*> header_fields(const xlsx::Sheet& sheet, const HeaderMap& map);
bool any_field(const std::vector<const std::string*>& fields);

// Index of the first data row: 2 (the third row) when every cell of the second row is empty or,
// as written, a key of `map` (the field-name row of the templates), else 1.
std::size_t data_start(const xlsx::Sheet& sheet, const HeaderMap& map);

// True when every cell of the row is empty or blank.
bool blank_row(const xlsx::Row& row);

// The record of one row: field -> cell text for each column with a field; a later column of the
// same field wins, also when it is empty.
Json record_of(const xlsx::Row& row, const std::vector<const std::string*>& fields);

}  // namespace vamor::api
