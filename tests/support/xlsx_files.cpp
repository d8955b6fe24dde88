/*
 * Builds workbooks from JSON cells, uploads them, and turns workbooks back into plain texts by two
 * independent readers: the xlsx::Workbook class and a Python script. Callers hand over and receive
 * whole files as byte strings; where a library or the script needs a path, the bytes pass through
 * a TempDir that is gone when the function returns.
 */
#include "support/xlsx_files.hpp"

#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <xlsxwriter.h>

#include "support/child_process.hpp"
#include "support/test_storage.hpp"

namespace vamor::test {

std::string xlsx_bytes(const std::vector<SheetRows>& sheets) {
    TempDir dir;
    const std::string path = (dir.path() / "book.xlsx").string();
    lxw_workbook* wb = workbook_new(path.c_str());
    if (!wb) throw std::runtime_error("workbook_new failed");
    lxw_format* date_format = workbook_add_format(wb);
    // A date is stored as a plain number, so only this format lets a reader recognise it as a
    // date.
    format_set_num_format(date_format, "yyyy-mm-dd");
    for (const auto& sheet : sheets) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, sheet.name.c_str());
        for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
            for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) {
                // The JSON type picks the cell type. Null and arrays write nothing and leave a
                // gap: {"a", null, 3} fills A1 and C1.
                const Json& v = sheet.rows[r][c];
                const auto row = static_cast<lxw_row_t>(r);
                const auto col = static_cast<lxw_col_t>(c);
                if (v.is_string()) worksheet_write_string(ws, row, col, v.get<std::string>().c_str(), nullptr);
                else if (v.is_boolean()) worksheet_write_boolean(ws, row, col, v.get<bool>(), nullptr);
                else if (v.is_number()) worksheet_write_number(ws, row, col, v.get<double>(), nullptr);
                else if (v.is_object()) {
                    const std::string d = v["date"].get<std::string>();
                    // Cuts an ISO date at fixed positions: "2024-03-05" gives 2024, 3 and 5, at
                    // midnight.
                    lxw_datetime dt{std::stoi(d.substr(0, 4)), std::stoi(d.substr(5, 2)), std::stoi(d.substr(8, 2)), 0, 0, 0};
                    worksheet_write_datetime(ws, row, col, &dt, date_format);
                }
            }
        }
    }
    // Closing is what writes the file and frees the workbook, so the bytes can be read only after
    // it.
    if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("workbook_close failed");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string one_sheet(const std::vector<Json>& header, const std::vector<std::vector<Json>>& rows, const std::string& name) {
    // The header becomes the first row, so data row 0 lands in sheet row 2.
    SheetRows sheet{name, {header}};
    sheet.rows.insert(sheet.rows.end(), rows.begin(), rows.end());
    return xlsx_bytes({sheet});
}

HttpReply post_file(const ApiServer& api, const std::string& path, const std::string& bytes, As as) {
    const httplib::MultipartFormDataItems items{
        {"file", bytes, "data.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}};
    return reply_of(api.client(as)->Post(path, items));
}

SheetTexts read_back(const std::string& bytes) {
    const xlsx::Workbook book(bytes);
    SheetTexts out;
    for (std::size_t i = 0; i < book.sheet_names().size(); ++i) {
        // Creates the entry even when the sheet has no rows, so an empty sheet still shows in the
        // result.
        auto& rows = out[book.sheet_names()[i]];
        for (const auto& row : book.sheet(i).rows) {
            std::vector<std::string> texts;
            for (const auto& cell : row.cells) {
                // Pads skipped columns with empty texts: cells in columns 0 and 3 give four texts,
                // the middle two empty. Cells must come in ascending column order, since resizing
                // to a smaller column would drop the later ones.
                texts.resize(cell.col + 1u);
                texts[cell.col] = xlsx::cell_text(cell);
            }
            while (!texts.empty() && texts.back().empty()) texts.pop_back();
            // Trailing empty texts are gone by now, so a blank row is an empty list; such rows are
            // kept between filled ones and dropped at the end of the sheet.
            rows.push_back(std::move(texts));
        }
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
    }
    return out;
}

std::optional<std::string> run_xlsx_fixture(const std::string& action, const std::string& path) {
    const std::string script = std::string(VAMOR_SOURCE_DIR) + "/tests/fixtures/xlsx_fixture.py";
    ChildProcess p({"/usr/bin/python3", script, action, path});
    p.close_input();
    // Output is read to its end before waiting, so the script cannot block on a full pipe while
    // this side waits for its exit.
    std::string out = p.read_rest();
    const int status = p.wait();
    // Death by a signal and a non-zero exit code both give nullopt.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

std::optional<OpenpyxlView> openpyxl_texts(const std::string& bytes) {
    TempDir dir;
    const std::string path = (dir.path() / "book.xlsx").string();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // script opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    const auto out = run_xlsx_fixture("read", path);
    if (!out) return std::nullopt;
    // With exceptions off, bad JSON gives a discarded value, which is no object and so ends in
    // nullopt.
    const Json j = Json::parse(*out, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    OpenpyxlView view;
    view.sheets = j["sheets"].get<std::vector<std::string>>();
    view.active = j["active"].get<std::size_t>();
    for (const auto& [name, rows] : j["texts"].items())
        view.texts[name] = rows.get<std::vector<std::vector<std::string>>>();
    return view;
}

}  // namespace vamor::test
