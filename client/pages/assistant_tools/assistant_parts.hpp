// What the assistant-tools pages share on the Tk thread: a page of bars over a table that takes the
// rest of the height, record forms' saves and requests from pages on workers, the
// message boxes, and the export and import files (Tk's own dialogs; exports written whole or not
// at all).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/dialogs.hpp"
#include "client/http_client.hpp"
#include "client/tk/flow_row.hpp"
#include "client/tk/tree.hpp"
#include "client/tk/widget.hpp"

namespace vamor::client {
class MainPage;
}

namespace vamor::client::assistant {

// Grid rows of `parent`: the bars in rows 0 … n-1 (each a wrapping row across the page), the table
// in the last row taking the height that is left. `rows` is only the table's smallest height.
struct BarsAndTable {
    std::vector<tk::FlowRow> bars;
    tk::Tree tree;
};
BarsAndTable bars_and_table(const tk::Widget& parent, int bar_count, const std::vector<tk::Column>& columns, int rows = 6);
// The viewer pages: one bar, the table (one row selected at a time) taking the height that is
// left, and a row of buttons under it.
struct BarTableButtons {
    tk::FlowRow bar;
    tk::Tree tree;
    tk::FlowRow below;
};
BarTableButtons bar_table_buttons(const tk::Widget& parent, const std::vector<tk::Column>& columns, int rows);

// The button inside a box of list_button.
tk::Widget button_in(const tk::Widget& box);
// Sets `button` to normal or disabled (nothing for an empty handle or a destroyed button).
void enable(const tk::Widget& button, bool on);

// Boxes over the main window, or over `window` when given.
void notice(MainPage& page, const std::string& text, const tk::Widget& window = {});  // "提示"
void failure(MainPage& page, const std::string& text, const tk::Widget& window = {});  // "失败"
void done_box(MainPage& page, const std::string& text);                                 // "完成"
// The yes/no question "确认" (or `title`); true for yes. One whose 是 deletes or overwrites goes
// through tk::ask_to_destroy instead.
bool ask(MainPage& page, const std::string& text, const std::string& title = "确认");

// The 保存 of a record form: `make_body` reads the form (a FormError shows "失败" over the dialog
// and nothing is sent), then PUT `path`/id when `id` is set, else POST `path`, through
// save_from_form; a success closes the dialog and runs `reload`, which shows a record just added
// selected in `list`.
void save_record(MainPage& page, const DialogShell& shell, const tk::Widget& button, const std::function<Json()>& make_body,
                 const std::string& path, std::optional<std::int64_t> id, const tk::Tree& list,
                 std::function<void()> reload);
// Sends `request` on a worker while `button` (when given) is disabled; a failure shows "失败" over
// the main window, a success runs `done`.
void send_from_page(MainPage& page, const tk::Widget& button, std::function<Json()> request,
                    std::function<void(const Json& answer)> done);

// Asks where to save the export (Tk's save dialog titled `title`, proposing `initial`, with the
// .xlsx extension); then fetches GET `path` with `params` on a worker while `button` is disabled
// and writes the bytes through a temporary file beside the target, renamed when complete. "完成"
// "已导出：\n<path>", or "失败" with the reason (nothing left under the chosen name).
void export_xlsx(MainPage& page, const tk::Widget& button, const std::string& title, const std::string& initial,
                 const std::string& path, Params params);

// Tk's open dialog over the main window for "Excel/CSV" (.xlsx .csv .txt) and "全部"; none when cancelled.
std::optional<std::filesystem::path> choose_table_file(MainPage& page, const std::string& title);

// A label of muted text in `parent` (font `size`), not yet placed.
tk::Widget line_label(const tk::Widget& parent, const std::string& text, int size = 12, const std::string& fg = "muted");

}  // namespace vamor::client::assistant
