/*
 * Builds the workbench page, fetches its data away from the UI and paints the answers into the
 * widgets. One shared WorkbenchState per MainPage is held by the builder, the loader and the
 * introduction hook; painting needs the widgets that build() stores there, so the builder has to
 * run before a load is painted. Each load takes a new load_seq, and callbacks carrying an older
 * number do nothing. A load first paints the workbench answer with a shortened to-do list and then
 * replaces that list with the full one.
 */
#include "client/pages/village_affairs/workbench_page.hpp"

#include <future>
#include <mutex>

#include "client/extensions.hpp"
#include "client/http_client.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/pages/village_affairs/figure_widgets.hpp"
#include "client/pages/village_affairs/workbench_rules.hpp"
#include "client/shell/main_page.hpp"
#include "client/slogans.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/frames.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client {
namespace {

constexpr const char* kProofFile = "_vamor_wb_proof.txt";
// The grid column of the leaders (cells sit in the even columns, separators between them).
constexpr int kLeaderColumn = 8;

// The workbench of each main page, for workbench_state(); entries die with their page.
std::mutex registry_mutex;
// Callers must hold registry_mutex. The weak pointers keep this map from prolonging the life of a
// page's state.
std::map<const MainPage*, std::weak_ptr<WorkbenchState>>& registry() {
    static std::map<const MainPage*, std::weak_ptr<WorkbenchState>> pages;
    return pages;
}

tk::Widget text_label(const tk::Widget& parent, const std::string& text, const FontSpec& f, const std::string& fg,
                      const std::string& bg = "panel") {
    return tk::create(parent, "label", {"-text", text, "-font", parent.rt().font(f), "-foreground", color(fg),
                                        "-background", color(bg), "-anchor", "w", "-justify", "left"});
}

// ---- Teams ---------------------------------------------------------------------------------------

void paint_leaders(const WorkbenchState& wb) {
    // There is no host before the page is built, and timers may fire after its widgets are gone.
    const auto host_it = wb.roster_hosts.find("group_leaders");
    if (host_it == wb.roster_hosts.end() || !host_it->second.exists()) return;
    const tk::Widget& host = host_it->second;
    tk::Runtime& rt = host.rt();
    clear_children(host);
    const std::vector<LeaderCell> cells = roster_leader_cells(wb.roster);
    // Two columns sharing the host's spare width; each as wide as its longest pair at least, so
    // that a long group name is never cut.
    for (int c = 0; c < 2; ++c) rt.call({"grid", "columnconfigure", host.path(), c, "-weight", 1});
    // The hint wraps at 260 px, so the leader column is held at 276 px or more and gets five
    // shares of the spare width while there are no names to show.
    if (cells.empty()) {
        tk::Widget none = text_label(host, kNoLeadersText, font(12), "muted");
        none.configure({"-wraplength", 260});
        none.grid({"-row", 0, "-column", 0, "-columnspan", 2, "-sticky", "w"});
        rt.call({"grid", "columnconfigure", wb.roster_grid.path(), kLeaderColumn, "-weight", 5, "-minsize", 276});
        return;
    }
    // Cells run row by row: with five of them, index 3 lands in row 1, column 1, and index 4 in
    // row 2, column 0.
    for (std::size_t i = 0; i < cells.size(); ++i) {
        tk::Widget l = text_label(host, cells[i].text, font(12), cells[i].filled ? "ink" : "muted");
        l.grid({"-row", static_cast<int>(i / 2), "-column", static_cast<int>(i % 2), "-sticky", "w", "-padx",
                tk::Obj::list({0, 8})});
    }
    // Puts back the weight and least width from build_roster, which an earlier paint without
    // leaders may have changed.
    rt.call({"grid", "columnconfigure", wb.roster_grid.path(), kLeaderColumn, "-weight", 1, "-minsize", 118});
}

void format_roster(WorkbenchState& wb, const Json& roster) {
    // An answer without a usable roster becomes an empty object, not null. The repaint timers in
    // load_workbench read null as "nothing received yet".
    wb.roster = roster.is_object() ? roster : Json::object();
    for (const auto& column : ROSTER_COLUMNS()) {
        // The leaders have a layout of their own and are painted after the loop.
        if (std::string(column.key) == "group_leaders") continue;
        const auto it = wb.roster_hosts.find(column.key);
        if (it == wb.roster_hosts.end()) continue;
        clear_children(it->second);
        const std::string text = roster_member_text(wb.roster, column.key);
        // The text wraps to the column's width and asks for none of its own: the member columns
        // share what the leaders leave equally, and a wrap never feeds back into the widths.
        tk::Widget l = text_label(it->second, text.empty() ? "暂无" : text, font(13), text.empty() ? "muted" : "ink");
        l.configure({"-width", 1, "-wraplength", 118});
        l.pack({"-fill", "x"});
        tk::wrap_to_width(l);
    }
    paint_leaders(wb);
}

// Creates headings, separators and one empty host frame per roster column; format_roster and
// paint_leaders later fill the hosts they find by key. Text columns get even grid numbers, so the
// fifth entry sits in column 8. kLeaderColumn relies on group_leaders being that entry, so a
// change to the order or number of columns must be matched there.
void build_roster(WorkbenchState& wb, const tk::Widget& parent) {
    tk::Runtime& rt = parent.rt();
    const tk::RoundedFrame card(parent, {.fill = "panel", .border = "line", .surface = "panel", .radius = 12, .padding = 12});
    card.widget().pack({"-fill", "x", "-pady", tk::Obj::list({0, 12})});
    wb.roster_grid = card.body();
    int column = 0;
    for (const auto& key : ROSTER_COLUMNS()) {
        // The separator takes the odd column to the left: the second heading is in column 2 and
        // its line in column 1.
        if (column > 0) {
            tk::create(wb.roster_grid, "frame", {"-background", color("line"), "-width", 1})
                .grid({"-row", 0, "-column", column - 1, "-rowspan", 2, "-sticky", "ns", "-padx", 6});
        }
        text_label(wb.roster_grid, key.heading, font(14, "bold"), "accent")
            .grid({"-row", 0, "-column", column, "-sticky", "w", "-pady", tk::Obj::list({0, 6})});
        tk::Widget host = tk::create(wb.roster_grid, "frame", {"-background", color("panel")});
        host.grid({"-row", 1, "-column", column, "-sticky", "new"});
        text_label(host, "—", font(13), "muted").pack({"-fill", "x"});
        wb.roster_hosts[key.key] = host;
        // The member columns share their width equally, whatever their texts ask; the leaders take
        // what their pairs need.
        rt.call({"grid", "columnconfigure", wb.roster_grid.path(), column, "-weight", 1, "-minsize", 118, "-uniform",
                 std::string(key.key) == "group_leaders" ? "" : "roster"});
        column += 2;
    }
}

// ---- Building ------------------------------------------------------------------------------------

void update_intro(const WorkbenchState& wb, const Json& org) {
    // The hook can be called before the page is built or after its widgets are destroyed.
    if (wb.intro_body.path().empty() || !wb.intro_body.exists()) return;
    wb.intro_body.configure({"-text", wb_intro_text(org)});
}

void build(MainPage& page, const std::shared_ptr<WorkbenchState>& wb, const tk::Widget& parent) {
    const tk::ScrollFrame scroll(parent, "panel");
    scroll.widget().pack({"-fill", "both", "-expand", 1});
    const tk::Widget inner = tk::create(scroll.body(), "frame", {"-background", color("panel")});
    inner.pack({"-fill", "both", "-expand", 1, "-padx", 16, "-pady", 12});

    // Slogan bar.
    const tk::RoundedFrame bar(inner, {.fill = "accent", .border = "", .surface = "panel", .radius = 14, .padding = 12});
    bar.widget().pack({"-fill", "x", "-pady", tk::Obj::list({0, 12})});
    // Packed ahead of the slogan, so that a long slogan cannot push the button out of the bar.
    list_button(bar.body(), "换一句", ListButtonStyle::soft, 72,
                [wb] {
                    wb->slogan_text = random_slogan(wb->slogan_text);
                    wb->slogan_lbl.configure({"-text", wb->slogan_text});
                },
                28)
        .pack({"-side", "right"});
    text_label(bar.body(), "今日寄语", font(12, "bold"), "#FFE8B0", "accent").pack({"-side", "left", "-padx", tk::Obj::list({0, 12})});
    wb->slogan_text = random_slogan();
    wb->slogan_lbl = text_label(bar.body(), wb->slogan_text, font(16, "bold"), "#FFFFFF", "accent");
    wb->slogan_lbl.configure({"-wraplength", 640});
    wb->slogan_lbl.pack({"-side", "left", "-fill", "x", "-expand", 1});

    // Village introduction.
    const tk::RoundedFrame intro(inner, {.fill = "panel", .border = "line", .surface = "panel", .radius = 12, .padding = 12});
    intro.widget().pack({"-fill", "x", "-pady", tk::Obj::list({0, 12})});
    text_label(intro.body(), "村情介绍", font(15, "bold"), "ink").pack({"-fill", "x", "-pady", tk::Obj::list({0, 6})});
    wb->intro_body = text_label(intro.body(), "加载中…", font(13), "ink2");
    wb->intro_body.configure({"-wraplength", 900});
    wb->intro_body.pack({"-fill", "x"});
    tk::wrap_to_width(wb->intro_body);
    // Shows what the main page already knows about the village. If the org request fails later,
    // this text simply stays.
    update_intro(*wb, page.org);

    build_roster(*wb, inner);

    // Statistics header and cards.
    const tk::Widget head = tk::create(inner, "frame", {"-background", color("panel")});
    head.pack({"-fill", "x", "-pady", tk::Obj::list({0, 6})});
    text_label(head, "数据概况", font(15, "bold"), "ink").pack({"-side", "left"});
    wb->asof = text_label(head, "", font(11), "muted");
    wb->asof.pack({"-side", "left", "-padx", 10});
    list_button(head, "刷新", ListButtonStyle::soft, 64, [&page, wb] { load_workbench(page, wb); }, 28).pack({"-side", "right"});
    wb->groups = tk::create(inner, "frame", {"-background", color("panel")});
    wb->groups.pack({"-fill", "x", "-pady", tk::Obj::list({0, 12})});
    // Runs on each size change of the area. layout_wb_cards returns early while no cards have been
    // measured or the column count is unchanged, so the height change caused by its own regridding
    // does not set off another round.
    wb->groups.bind("<Configure>", [wb](const auto&) { layout_wb_cards(*wb); });

    // The to-do box and the notice box, 3 : 2.
    const tk::Widget boxes = tk::create(inner, "frame", {"-background", color("panel")});
    boxes.pack({"-fill", "x"});
    tk::Runtime& rt = parent.rt();
    // The shared -uniform group makes the widths follow the weights strictly: 1000 px are split
    // into 600 and 400 whatever the boxes contain.
    for (const auto& [column, weight] : {std::pair{0, 3}, std::pair{1, 2}}) {
        rt.call({"grid", "columnconfigure", boxes.path(), column, "-weight", weight, "-uniform", "wbbox"});
        const tk::RoundedFrame box(boxes, {.fill = "panel", .border = "line", .surface = "panel", .radius = 12, .padding = 12});
        // Each box has 6 px on its inner side only, which makes a 12 px gap and keeps the outer
        // edges flush with the cards above.
        box.widget().grid({"-row", 0, "-column", column, "-sticky", "nsew", "-padx", tk::Obj::list({column ? 6 : 0, column ? 0 : 6})});
        (column == 0 ? wb->todos : wb->notices) = box.body();
    }
    // Until the first answer: neither box claims there is nothing.
    for (const tk::Widget& box : {wb->todos, wb->notices}) text_label(box, "加载中…", font(12), "muted").pack({"-anchor", "w"});
}

// ---- Loading -------------------------------------------------------------------------------------

struct Answers {
    Json workbench, stats, org;  // stats and org null when they failed
};

// The three requests at once: the workbench answer on this worker, the others beside it.
Answers fetch_answers() {
    // Turns a failed request into null, so that missing statistics or village data do not fail the
    // whole load.
    const auto softly = [](const char* path) {
        try {
            return api().get(path);
        } catch (const std::exception&) {
            return Json();
        }
    };
    // The async policy starts the request now on another thread; a deferred one would wait until
    // get() and the requests would run one after another.
    auto stats = std::async(std::launch::async, softly, "/api/stats");
    auto org = std::async(std::launch::async, softly, "/api/org");
    Answers a;
    a.workbench = api().get("/api/workbench");  // a failure fails the load (the futures still end first)
    a.stats = stats.get();
    a.org = org.get();
    return a;
}

// Fills the page from top to bottom out of one set of answers. It may throw; load_workbench
// catches that and shows a message.
void paint(MainPage& page, const std::shared_ptr<WorkbenchState>& wb, const Answers& a, std::uint64_t seq) {
    // A null or empty answer leaves the village data already held by the main page as it is.
    if (a.org.is_object() && !a.org.empty()) {
        page.org = a.org;
        update_intro(*wb, page.org);
    }
    const Json& answer = a.workbench;
    format_roster(*wb, answer.is_object() ? answer.value("roster", Json::object()) : Json::object());
    wb->asof.configure({"-text", string_at(answer, "as_of") + " · 点数字进入列表"});
    paint_wb_cards(page, *wb, workbench_cards(a.stats, answer), youfu_figure(a.stats));
    // A copy, because the item list is shortened below while the answers are const. With 45 items
    // the last 15 are dropped here; the other fields stay untouched for the header and summary.
    Json todos = answer.is_object() ? answer.value("todos", Json::object()) : Json::object();
    if (todos.is_object() && todos.contains("items") && todos["items"].is_array() && todos["items"].size() > 30)
        todos["items"].erase(todos["items"].begin() + 30, todos["items"].end());
    paint_wb_todos(page, wb, todos, seq);
    paint_wb_notices(page, *wb, answer.is_object() ? answer.value("notices", Json::array()) : Json::array());
    // Counted only when every part was painted without an exception.
    ++wb->painted;
}

// The full to-do list of load `seq`, painted while it is the latest.
void refresh_todos(MainPage& page, const std::shared_ptr<WorkbenchState>& wb, std::uint64_t seq) {
    // Does not take a new load number, since it belongs to the load that asked for it.
    page.run_async([] { return api().get("/api/todos"); },
                   [&page, wb, seq](tk::Result<Json> r) {
                       if (seq != wb->load_seq) return;
                       // A failure is only written to the proof file; the shortened list from the
                       // workbench answer stays on screen.
                       if (!r.ok()) return append_proof(kProofFile, "todos fetch " + r.error(), ProofFolders::bundle, "workbench_ui");
                       paint_wb_todos(page, wb, r.value(), seq);
                   });
}

}  // namespace

// Starts a load and returns at once. Taking a new number makes the callbacks of earlier loads
// stale, so pressing 刷新 twice paints only the second answer. The two flags are reset here because
// a stale callback returns before it would clear them.
void load_workbench(MainPage& page, const std::shared_ptr<WorkbenchState>& wb) {
    const std::uint64_t seq = ++wb->load_seq;
    wb->answer_pending = true;
    wb->todo_refresh_due = false;
    page.run_async(fetch_answers, [&page, wb, seq](tk::Result<Answers> r) {
        if (seq != wb->load_seq) return;  // a newer load paints instead
        wb->answer_pending = false;
        if (!r.ok()) {
            // The predicate lets the failure handling find out whether a newer load has begun in
            // the meantime.
            page.load_failed("workbench", r.error(), [wb, seq] { return wb->load_seq != seq; });
        } else {
            // Catching here keeps a painting error from skipping the to-do refresh below.
            try {
                paint(page, wb, r.value(), seq);
            } catch (const std::exception& e) {
                page_message(page, "工作台错误", e.what(), "error");
            }
        }
        // The 350 ms timer fired while the answer was still out and left the refresh to this
        // callback. It runs after a failed workbench request too, so the to-dos can still appear.
        if (wb->todo_refresh_due) {
            wb->todo_refresh_due = false;
            refresh_todos(page, wb, seq);
        }
    });
    tk::Dispatcher& ui = page.rt().ui();
    // The full to-do list 350 ms after the call, or after the workbench answer when that is later
    // (its 30 items must not cover the full list).
    ui.after(350, [&page, wb, seq] {
        if (seq != wb->load_seq) return;
        if (wb->answer_pending)
            wb->todo_refresh_due = true;
        else
            refresh_todos(page, wb, seq);
    }, page.life());
    // The leader column again once the grid has its final widths; never from a roster not yet received.
    for (const int ms : {200, 800})
        ui.after(ms, [wb, seq] {
            // After a failed first load the roster is still null, and painting it would claim that
            // there are no leaders.
            if (seq == wb->load_seq && !wb->roster.is_null()) paint_leaders(*wb);
        }, page.life());
}

// Makes the page's state and hands it to the builder, the loader and the introduction hook, which
// own it from then on. No widget is created until the builder runs.
void register_workbench_page(MainPage& page) {
    auto wb = std::make_shared<WorkbenchState>();
    {
        std::lock_guard lock(registry_mutex);
        // Drops the entries of pages that are gone, so the map does not grow with each new main
        // page.
        std::erase_if(registry(), [](const auto& entry) { return entry.second.expired(); });
        registry()[&page] = wb;
    }
    page.builders["workbench"] = [&page, wb](const tk::Widget& parent) { build(page, wb, parent); };
    page.loaders["workbench"] = [&page, wb] { load_workbench(page, wb); };
    page.hooks.update_wb_intro = [wb](const Json& org) { update_intro(*wb, org); };
}

// Gives null for an unregistered page, for one whose state is gone, and for one not built yet,
// since the groups path is empty until build() sets it. The returned pointer keeps the state alive
// after the lock is released.
std::shared_ptr<const WorkbenchState> workbench_state(const MainPage& page) {
    std::lock_guard lock(registry_mutex);
    const auto it = registry().find(&page);
    if (it == registry().end()) return nullptr;
    auto wb = it->second.lock();
    return wb && !wb->groups.path().empty() ? wb : nullptr;
}

}  // namespace vamor::client
