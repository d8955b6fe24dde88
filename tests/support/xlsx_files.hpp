// Workbooks for the spreadsheet tests: written with libxlsxwriter from rows of values, posted to an
// import route as the multipart part "file", and answers read back with the service's reader.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/xlsx_reader.hpp"
#include "support/api_fixture.hpp"

namespace vamor::test {

// One sheet: rows of cells. A cell is null (no cell), text (a text cell), a number, a boolean, or
// {"date": "YYYY-MM-DD"} (a date cell, as a spreadsheet program stores dates).
struct SheetRows {
    std::string name;
    std::vector<std::vector<Json>> rows;
};

// The bytes of a workbook of these sheets, in order; the first is the active one.
std::string xlsx_bytes(const std::vector<SheetRows>& sheets);

// A workbook of one sheet named `name` holding a header row and data rows.
std::string one_sheet(const std::vector<Json>& header, const std::vector<std::vector<Json>>& rows,
                      const std::string& name = "Sheet1");

// POSTs `bytes` as the part "file" (file name "data.xlsx") to `path`.
HttpReply post_file(const ApiServer& api, const std::string& path, const std::string& bytes, As as = As::staff);

using SheetTexts = std::map<std::string, std::vector<std::vector<std::string>>>;

// Every cell of every sheet as the import reads it (xlsx::cell_text), by sheet name; rows end at
// their last non-empty cell, sheets at their last non-empty row.
SheetTexts read_back(const std::string& bytes);

// Runs tests/fixtures/xlsx_fixture.py `action` `path` with Debian's python3 (which has openpyxl);
// its standard output, or nullopt when it failed.
std::optional<std::string> run_xlsx_fixture(const std::string& action, const std::string& path);

// The workbook as openpyxl reads it, in the texts of read_back.
struct OpenpyxlView {
    std::vector<std::string> sheets;
    std::size_t active = 0;
    SheetTexts texts;
};
std::optional<OpenpyxlView> openpyxl_texts(const std::string& bytes);

}  // namespace vamor::test
