// What the party, team roster, grid and dispute pages share: their requests on worker threads
// (a dialog's button disabled while its request is out, the dialog kept open on a refusal), the
// questions and notes over the main window, the table of the latest load.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/dialogs.hpp"
#include "client/http_client.hpp"
#include "client/tk/tree.hpp"
#include "client/tk/widget.hpp"

namespace vamor::client {

class MainPage;

// Sends `request` (a call of the service) on a worker thread while `button` is disabled. A failure
// shows its Chinese text in "失败" over `shell` and enables the button again; on success `done`
// runs with the answer on the Tk thread (the dialog still open: `done` closes it).
void send_from_dialog(MainPage& page, const DialogShell& shell, const tk::Widget& button,
                      std::function<Json()> request, std::function<void(const Json& answer)> done);
// Sends `request` on a worker thread; a failure shows "失败" over the main window, a success runs `done`.
void send_from_page(MainPage& page, std::function<Json()> request, std::function<void(const Json& answer)> done);

// A "提示" note over the main window (or over `window` when given).
void org_notice(MainPage& page, const std::string& text, const tk::Widget& window = {});
// A yes/no question; true for yes.
bool org_ask(MainPage& page, const std::string& title, const std::string& text);

// A table filled by one load at a time: an answer of a load older than the latest is dropped.
struct LatestTable {
    std::optional<tk::Tree> tree;
    Json items = Json::array();
    std::uint64_t load_seq = 0;
};
// GETs `path` on a worker thread; the answer of the latest load replaces the rows (`row(item)`, the
// row id the item's id) and runs `loaded`; a failure shows "`error_title`" with its text and keeps
// the rows. `items_of` picks the records from the answer (its "items" when empty).
void load_latest(MainPage& page, const std::shared_ptr<LatestTable>& table, const std::string& path,
                 const Params& params, std::function<std::vector<std::string>(const Json&)> row,
                 std::function<void(const Json& items)> loaded = {}, const std::string& error_title = "错误");
// The record of the table's selected row; none without a selection or when it is not loaded.
std::optional<Json> selected_item(const LatestTable& table);

// A label in the muted colour (font `size`) packed at the left of `parent`.
tk::Widget muted_label(const tk::Widget& parent, const std::string& text, int size = 12);

}  // namespace vamor::client
