/*
 * Fills libxlsxwriter sheets cell by cell and turns library errors into exceptions. Text goes
 * through write_text, which applies the cell limit, while write_value picks the cell type from the
 * JSON value and passes long strings and other shapes on to it. A sheet has to come from add_sheet
 * or add_template_sheet before cells can be written to it.
 */
#include "api/spreadsheets/sheet_writer.hpp"

#include <stdexcept>
#include <string>

#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr std::size_t kMaxCellChars = 32767;
constexpr std::size_t kMaxSheetNameChars = 31;

}  // namespace

void check_lxw(lxw_error err) {
    if (err != LXW_NO_ERROR) throw std::runtime_error(std::string("xlsx: ") + lxw_strerror(err));
}

lxw_worksheet* add_sheet(lxw_workbook* wb, std::string_view name) {
    const std::string title = u8_truncate(name, kMaxSheetNameChars);
    lxw_worksheet* ws = workbook_add_worksheet(wb, title.c_str());
    if (!ws) throw std::runtime_error("xlsx: cannot add the sheet " + title);
    return ws;
}

// The limit counts characters, not bytes: 20,000 Chinese characters take 60,000 bytes in UTF-8 and
// still stay whole, while 40,000 of them are cut to 32,767.
void write_text(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, std::string_view text) {
    if (text.empty()) return;
    // A text of at most that many bytes has at most that many characters.
    if (text.size() > kMaxCellChars && u8_length(text) > kMaxCellChars) {
        const std::string cut = u8_truncate(text, kMaxCellChars);
        return check_lxw(worksheet_write_string(ws, row, col, cut.c_str(), nullptr));
    }
    const std::string value(text);  // NUL-terminated for libxlsxwriter
    check_lxw(worksheet_write_string(ws, row, col, value.c_str(), nullptr));
}

void write_value(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const Json& value) {
    if (value.is_null()) return;
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text.empty()) return;
        // A std::string already ends in NUL, so a short text is written without the copy
        // write_text makes.
        if (text.size() > kMaxCellChars) return write_text(ws, row, col, text);
        return check_lxw(worksheet_write_string(ws, row, col, text.c_str(), nullptr));
    }
    if (value.is_boolean()) return check_lxw(worksheet_write_boolean(ws, row, col, value.get<bool>(), nullptr));
    if (value.is_number()) return check_lxw(worksheet_write_number(ws, row, col, value.get<double>(), nullptr));
    // Only arrays, objects and the like get here; they are stored as the text value_text gives.
    write_text(ws, row, col, value_text(value));
}

void write_row(lxw_worksheet* ws, lxw_row_t row, const std::vector<std::string_view>& texts) {
    lxw_col_t col = 0;
    for (const auto text : texts) write_text(ws, row, col++, text);
}

lxw_worksheet* add_template_sheet(lxw_workbook* wb, std::string_view name, const std::vector<SheetColumn>& columns,
                                  const std::vector<const char*>& example) {
    lxw_worksheet* ws = add_sheet(wb, name);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto c = static_cast<lxw_col_t>(i);
        write_text(ws, 0, c, columns[i].header);
        write_text(ws, 1, c, columns[i].field);
        // The example may have fewer entries than there are columns; the cells after its end stay
        // empty.
        if (i < example.size()) write_text(ws, 2, c, example[i]);
    }
    worksheet_activate(ws);
    return ws;
}

void write_lines(lxw_worksheet* ws, std::initializer_list<const char*> lines) {
    lxw_row_t row = 0;
    for (const char* line : lines) write_text(ws, row++, 0, line);
}

}  // namespace vamor::api
