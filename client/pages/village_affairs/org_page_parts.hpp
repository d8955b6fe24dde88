// What the party, team roster, grid and dispute pages share: a dialog's body refused before it is
// sent, their page's requests on worker threads, the questions and notes over the main window.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "client/dialogs.hpp"
#include "client/http_client.hpp"
#include "client/tk/widget.hpp"

namespace vamor::client {

class MainPage;

// The request body that `build` makes of a dialog's fields, or none when what was typed cannot be
// sent (a FormError such as "任期止日期无效：2026-13-45"): that refusal then shows as "失败" over
// `shell`, which stays open, and nothing is sent.
std::optional<Json> dialog_body(const DialogShell& shell, const std::function<Json()>& build);

// Sends `request` on a worker thread; a failure shows "失败" over the main window, a success runs `done`.
void send_from_page(MainPage& page, std::function<Json()> request, std::function<void(const Json& answer)> done);

// A "提示" note over the main window (or over `window` when given).
void org_notice(MainPage& page, const std::string& text, const tk::Widget& window = {});
// A yes/no question; true for yes. One whose 是 deletes or overwrites goes through
// tk::ask_to_destroy instead.
bool org_ask(MainPage& page, const std::string& title, const std::string& text);

// A label in the muted colour (font `size`) in `parent`, not yet placed.
tk::Widget muted_label(const tk::Widget& parent, const std::string& text, int size = 12);

}  // namespace vamor::client
