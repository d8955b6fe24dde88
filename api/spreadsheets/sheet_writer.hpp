// Writing cells of the workbooks the service hands out (exports and templates) with
// libxlsxwriter. Text is always written as a text cell, so that an ID-card or phone number stays
// exactly as stored instead of turning into a number.
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include <xlsxwriter.h>

#include "api/spreadsheets/export_columns.hpp"
#include "common/json.hpp"

namespace vamor::api {

// Throws std::runtime_error for anything but LXW_NO_ERROR.
void check_lxw(lxw_error err);

// A new worksheet named `name` (cut to the 31 characters a sheet name may have). Throws
// std::runtime_error when the workbook refuses it.
lxw_worksheet* add_sheet(lxw_workbook* wb, std::string_view name);

// Text as a text cell (cut to the 32,767 characters a cell holds); nothing for empty text.
void write_text(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, std::string_view text);

// A record value: null writes nothing, text a text cell, numbers a number, true/false a boolean.
void write_value(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const Json& value);

// Texts in the cells of one row, from the first column on.
void write_row(lxw_worksheet* ws, lxw_row_t row, const std::vector<std::string_view>& texts);

// A fill-in template's data sheet, made the active one: the Chinese headers, the field names
// below them, and the example row when there is one.
lxw_worksheet* add_template_sheet(lxw_workbook* wb, std::string_view name, const std::vector<SheetColumn>& columns,
                                  const std::vector<const char*>& example = {});

// One text per row in the first column (instruction sheets).
void write_lines(lxw_worksheet* ws, std::initializer_list<const char*> lines);

}  // namespace vamor::api
