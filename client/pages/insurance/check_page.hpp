// 湘医保核对 (page kind `yibao_check`): the roster of residents beside their stored results on the
// left, the query site of the browser host laid over the right-hand frame. The page's parts:
// check_page.cpp (construction, roster load, opening the site, the script's messages),
// check_walks.cpp (queries, storing a capture, the automatic batch, the household walk, 停止),
// result_windows.cpp (detail window, filter window and its export). All on the Tk thread except
// the service calls, the building of a roster load, the filter's matching and the freeing of a
// roster let go, which run on workers. Both tables hold only the rows in view (VirtualTable).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "client/pages/insurance/check_rules.hpp"
#include "client/pages/insurance/yibao_embed_client.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/virtual_table.hpp"
#include "client/tk/widget.hpp"
#include "common/json.hpp"

namespace vamor::client {

class MainPage;

struct FilterWindow;

// The check page of one main page. Tk thread only.
struct CheckState {
    // The roster load shown last; the table shows it as it is (rows added or replaced later too).
    std::shared_ptr<yibao_check::Roster> roster = std::make_shared<yibao_check::Roster>();
    std::unique_ptr<insurance::YibaoEmbedClient> webview;
    std::string current_rid;                  // the resident of the last query started
    std::optional<std::string> pending_rid;   // the page's query whose capture has not come yet
    // A query that did not start because the site has no ID-card field: the script's own messages
    // about it (its error and its failed capture) still come, and are that person's.
    std::optional<std::string> refused_rid;
    std::string last_error;                   // the page script's last error message
    std::int64_t batch_remaining = 0, batch_total = 0, batch_done = 0;
    bool batch_stop = false;
    std::deque<std::string> hh_queue;
    bool hh_mode = false;
    std::uint64_t load_seq = 0;   // the roster load started last; older answers are dropped
    std::uint64_t loads_shown = 0, bundles_handled = 0;  // counters for tests and benchmarks

    // The browser host's program (this executable when empty) and how long its start may take.
    std::filesystem::path host_program;
    std::chrono::milliseconds host_start_limit{20000};

    std::optional<tk::Entry> search;
    std::optional<tk::ComboBox> life, batch;
    std::optional<tk::VirtualTable> tree;
    tk::Widget summary, anchor, hint;
    std::shared_ptr<FilterWindow> filter;  // while the filter window is open
};

// Registers the page's builder and loader and fills the shell's insurance slots.
void register_check_page(MainPage& page);
// The check page of `page`; null before it is built.
std::shared_ptr<CheckState> check_state(const MainPage& page);

// ---- Parts shared by the page's files ----
using CheckPtr = std::shared_ptr<CheckState>;

// Replaces the roster with a fresh load (worker); the load started last wins.
void load_roster(MainPage& page, const CheckPtr& s);
// Puts `row` into the roster (in the place of its id, else at the end) and shows it.
void put_roster_row(CheckState& s, yibao_check::RosterRow row);
// Selects row `rid` alone and scrolls it into view.
void select_roster_row(CheckState& s, const std::string& rid);
std::string status_line(const CheckState& s);
void set_status_line(CheckState& s, const std::string& text);
// Saves the batch size with the stored query address (a writer's; in the background).
void persist_prefs(MainPage& page, CheckState& s);
// The first selected roster row; none when nothing is selected.
std::optional<std::string> selected_rid(const CheckState& s);
// 打开医保网站: the embedded site, else the default browser; `then(ok)` once it is decided. A
// failure says why in one box (no address set and where to set it, an address that is no web
// address, the embedded window or the browser that could not start).
void open_site(MainPage& page, const CheckPtr& s, std::function<void(bool)> then = {});
// Makes sure a live host runs over the anchor frame; false after its warning.
bool ensure_webview(MainPage& page, const CheckPtr& s);
// The handler of the page script's messages.
void on_web_message(MainPage& page, const CheckPtr& s, const Json& message);
// A message box over the main window.
void check_message(MainPage& page, const std::string& title, const std::string& text, const std::string& icon = "warning");

// check_walks.cpp
void start_query_capture(MainPage& page, const CheckPtr& s, const std::string& rid);
void save_bundle(MainPage& page, const CheckPtr& s, const Json& bundle);
void start_auto_batch(MainPage& page, const CheckPtr& s);
void query_household_overwrite(MainPage& page, const CheckPtr& s);
void stop_auto_batch(CheckState& s);

// result_windows.cpp
void view_detail(MainPage& page, const CheckPtr& s);
// The detail window of the stored result of resident `resident_id` (may be empty) whose number is
// `id_card` as this user sees it (masked for a viewer); `name` names the person in titles and
// messages. A roster row knows its stored person (`person_id`) and is read by it; else the person
// is found as the roster finds it (yibao_check::StoredPersons), never by a masked number.
void show_resident_detail(MainPage& page, const std::string& resident_id, const std::string& id_card,
                          const std::string& name = {}, std::optional<std::int64_t> person_id = std::nullopt);
void open_filter_window(MainPage& page, const CheckPtr& s);

// The filter window: its rows are the roster's rows that matched when 应用筛选 ran last.
struct FilterWindow {
    tk::Widget win, full_btn, summary;
    std::optional<tk::VirtualTable> tree;
    std::vector<std::tuple<std::string, tk::Entry, tk::Entry>> entries;  // key, include, exclude
    std::uint64_t filter_seq = 0;  // the filter started last; older answers are dropped
    std::uint64_t filters_shown = 0;  // counter for tests and benchmarks
    bool full = false;
};

// Lets `values` go on a worker: a roster's large structures are freed off the Tk thread (when
// nothing else holds them).
void free_on_worker(MainPage& page, std::vector<std::shared_ptr<const void>> values);

}  // namespace vamor::client
