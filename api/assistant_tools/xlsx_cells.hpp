// Cells of the assistant tools' xlsx exports, written with libxlsxwriter.
#pragma once

#include <initializer_list>
#include <string_view>

#include <xlsxwriter.h>

#include "common/json.hpp"

namespace vamor::api {

// A new sheet of that name. Throws std::runtime_error when it cannot be added.
lxw_worksheet* new_sheet(lxw_workbook* wb, std::string_view name);
// A text cell; nothing for empty text. Throws std::runtime_error on a write error.
void put_text(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, std::string_view text);
// Texts in one row from column 0.
void put_row(lxw_worksheet* ws, lxw_row_t row, std::initializer_list<std::string_view> texts);
// Null: no cell; numbers as numbers; anything else as its text.
void put_value(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const Json& value);

}  // namespace vamor::api
