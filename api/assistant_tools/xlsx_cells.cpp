/*
 * Writes text and numbers into libxlsxwriter sheets and turns the library's error codes into
 * exceptions. Everything but a JSON number ends in put_text, which skips empty text and shortens
 * overlong text.
 */
#include "api/assistant_tools/xlsx_cells.hpp"

#include <stdexcept>
#include <string>

#include "common/text.hpp"

namespace vamor::api {
namespace {

// Excel's limit for one cell. libxlsxwriter refuses longer strings, so put_text cuts first instead
// of failing the export.
constexpr std::size_t kMaxCellChars = 32767;

void check(lxw_error err) {
    if (err != LXW_NO_ERROR) throw std::runtime_error(std::string("xlsx: ") + lxw_strerror(err));
}

}  // namespace

lxw_worksheet* new_sheet(lxw_workbook* wb, std::string_view name) {
    const std::string title(name);
    lxw_worksheet* ws = workbook_add_worksheet(wb, title.c_str());
    if (!ws) throw std::runtime_error("xlsx: cannot add the sheet " + title);
    return ws;
}

void put_text(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, std::string_view text) {
    if (text.empty()) return;
    const std::string value = u8_truncate(text, kMaxCellChars);  // NUL-terminated for libxlsxwriter
    check(worksheet_write_string(ws, row, col, value.c_str(), nullptr));
}

void put_row(lxw_worksheet* ws, lxw_row_t row, std::initializer_list<std::string_view> texts) {
    lxw_col_t col = 0;
    // The column advances past an empty text too: "a", "", "c" fills columns 0 and 2.
    for (const auto text : texts) put_text(ws, row, col++, text);
}

void put_value(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const Json& value) {
    if (value.is_null()) return;
    if (value.is_number()) return check(worksheet_write_number(ws, row, col, value.get<double>(), nullptr));
    put_text(ws, row, col, value_text(value));
}

}  // namespace vamor::api
