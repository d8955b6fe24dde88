// 更新记录 (`update_log`): this client's version and release notes; the main page's update check
// (quiet 20 s after sign-in, or asked for) with its dialog, and from the dialog the download of the
// preferred package, which is handed to the system only after its publisher check passes.
#pragma once

#include "common/json.hpp"

namespace vamor::client {

class MainPage;

namespace admin {

// Installs the page and fills the update hooks (the check and the start-up prompt).
void register_update_pages(MainPage& page);
// The check of the main page: a failure is shown unless `quiet`; a quiet check (the automatic
// one) shows the dialog only for a newer release, once nothing waits for the clerk's answer.
void check_for_updates(MainPage& page, bool quiet);
// The dialog of a check result (update_check.hpp).
void show_update_dialog(MainPage& page, const Json& info);
// Whether the newer release of check result `info` is offered by itself now: once per session for
// each release, whichever offers it first (the start-up question, the automatic check's dialog or
// a check the clerk asked for), so that a release the clerk has seen and declined is not offered
// again. Marks it offered.
bool offer_update(MainPage& page, const Json& info);

}  // namespace admin
}  // namespace vamor::client
