// The list page of a kind: building it, and loading one page of records into its table.
#include "client/list_page/list_page.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "client/http_client.hpp"
#include "client/list_page/compare_import.hpp"
#include "client/list_page/list_export.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/list_page/print_page.hpp"
#include "client/look.hpp"
#include "client/shell/action_names.hpp"
#include "client/shell/main_page.hpp"
#include "client/shell/working_note.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/flow_row.hpp"
#include "client/tk/message_box.hpp"

namespace vamor::client {
namespace {

int column_width(const std::string& key) {
    static const std::map<std::string, int> widths{
        {"id", 60},           {"id_card", 150},        {"phone", 110},          {"life_status", 70},
        {"special_tags", 150}, {"house_address", 150}, {"actual_address", 140}, {"address", 150},
        {"household_no", 90}, {"household_count", 80}, {"leader_name", 90},     {"land_area", 90},
        {"merit_info", 120},  {"service_status", 90},  {"enlist_date", 110},    {"discharge_date", 110},
        {"disability_level", 90}, {"monthly_amount", 90}, {"member_count", 70}, {"age", 50},
        {"gender", 50},       {"relation", 80},        {"head_name", 80}};
    const auto it = widths.find(key);
    return it == widths.end() ? 100 : it->second;
}

// Columns of numbers, codes and dates: they widen to their longest value, so that no digit is cut
// (an ID-card number's last digit is its check digit).
bool column_fits_values(const std::string& key) {
    static const std::set<std::string> numbers{
        "id",            "id_card",        "phone",          "age",           "member_count", "household_count",
        "land_area",     "monthly_amount", "nursing_amount", "living_amount", "sort_order",   "household_no",
        "room_no",       "code",           "certificate_no", "enlist_date",   "discharge_date", "term_start",
        "term_end",      "join_date",      "start_date",     "cert_date",     "group_code"};
    return numbers.count(key) > 0;
}

bool column_stretches(const std::string& key) {
    static const std::set<std::string> wide{"name", "address", "house_address", "actual_address",
                                            "merit_info", "remark", "special_tags"};
    return wide.count(key) > 0;
}

const std::map<std::string, std::string_view>& DOUBLE_CLICK_ACTIONS() {
    static const std::map<std::string, std::string_view> actions{{"households", action::open_selected_dossier},
                                                                 {"groups", action::open_group_households},
                                                                 {"residents", action::open_selected_resident_card},
                                                                 {"veterans", action::edit_selected_veteran}};
    return actions;
}

bool is_gap(const std::string& item) { return item.rfind(kGapPrefix, 0) == 0; }

tk::Tree build_table(MainPage& page, const tk::Widget& parent, const TabDef& def) {
    std::vector<tk::Column> columns;
    for (std::size_t i = 0; i < def.columns.size(); ++i) {
        const std::string& key = def.columns[i];
        columns.push_back({.key = key,
                           .heading = column_heading(def.kind, key),
                           .width = column_width(key),
                           .anchor = "w",
                           // A stretching column gives room back to a narrow window only down to
                           // its own width: the table scrolls sideways instead of cutting names.
                           .min_width = column_width(key),
                           .stretch = column_stretches(key) || i + 1 == def.columns.size(),
                           .fits_values = column_fits_values(key)});
    }
    tk::Tree tree(parent, columns, 24);
    const tk::Widget& view = tree.view();
    view.configure({"-selectmode", def.kind == "residents" ? "extended" : "browse"});
    // A gap row is a blank band in the page colour.
    view.call({"tag", "configure", "hh_gap", "-foreground", color("bg"), "-background", color("bg")});
    if (const auto it = DOUBLE_CLICK_ACTIONS().find(def.kind); it != DOUBLE_CLICK_ACTIONS().end())
        tree.on_double_click([&page, kind = def.kind, action = it->second](const std::string& item) {
            if (!is_gap(item)) page.run_action(action, kind);
        });
    return tree;
}

void build_list_tab(MainPage& page, const tk::Widget& parent, const TabDef& def) {
    tk::Runtime& rt = page.rt();
    const tk::FlowRow bar(parent);
    grid_list_bar(bar.widget(), 0);
    ListToolbar toolbar = build_list_toolbar(page, bar, def);
    if (def.kind == "residents")
        // Beside the actions it speaks of, in the room they leave on their row.
        bar.add_note(tk::create(
            bar.widget(), "label",
            {"-text", "提示：列表按户籍户分组，户与户之间空行分隔；双击打开人员卡片；Ctrl/Shift 多选后可批量迁入迁出或批量去世",
             "-font", rt.font(font(11)), "-foreground", color("muted"), "-background", bar.widget().cget("-background"),
             "-anchor", "w", "-justify", "left", "-borderwidth", 0, "-padx", 0, "-pady", 0}));

    int row = 1;
    if (has_filter_row(def.kind)) {
        const tk::FlowRow filters(parent);
        grid_list_bar(filters.widget(), row++);
        build_filter_row(page, filters, def);
    } else {
        page.filter_vars.try_emplace(def.kind);
    }

    tk::Tree tree = build_table(page, parent, def);
    grid_list_table(tree.widget(), row);

    page.list_pages.insert_or_assign(def.kind, ListPage{.tree = tree, .search = toolbar.search, .page_label = toolbar.page_label});
    page.search_fields.insert_or_assign(def.kind, toolbar.search.widget());
    if (def.kind == "residents" || def.kind == "households")
        rt.ui().after(200, [&page] { refresh_group_filter_options(page); }, page.life());
}

std::int64_t answer_total(const Json& answer, std::size_t items) {
    std::int64_t total = 0;
    if (answer.is_object())
        if (const auto it = answer.find("total"); it != answer.end() && it->is_number()) total = it->get<std::int64_t>();
    return total != 0 ? total : static_cast<std::int64_t>(items);
}

// The status line of a list with one (the paged kinds): what the page shows now, "加载中…" while
// a load runs and the failure of one that failed, in the warning colour.
void set_status(ListPage& lp, const std::string& text, bool failed = false) {
    if (lp.page_label) lp.page_label->configure({"-text", text, "-foreground", color(failed ? "danger" : "muted")});
}

// Load number `seq` of `kind` failed: the page shows an empty table and says why, then the shell
// decides whether a box says it too (MainPage::load_failed).
void show_failure(MainPage& page, const std::string& kind, ListPage& lp, std::uint64_t seq, const std::string& error) {
    page.last_items[kind] = Json::array();
    lp.total = 0;
    set_status(lp, load_failure_text(kind, error), true);
    page.load_failed(kind, error, [&page, kind, seq] { return page.list_pages.at(kind).load_seq != seq; });
}

// A filter the cache could not apply, by its heading where it has one.
std::string filter_label(const std::string& key) {
    const auto it = COL_LABELS().find(key);
    return "「" + (it == COL_LABELS().end() ? key : it->second) + "」";
}

// The paging text, the held filters of the load (`held`) and, where the answer came from the
// offline cache, what that means for it.
std::string status_text(const Json& answer, std::int64_t total, int page_no, const std::string& held) {
    std::string text = paging_text(total, page_no);
    if (!held.empty()) text += " · " + held;
    if (!answer.is_object() || !answer.value("offline_cache", false)) return text;
    if (answer.value("offline_blocked", false)) return text + " · " + answer.value("message", std::string("已离网"));
    text += " · 离线缓存";
    std::string names;
    for (const Json& name : answer.value("offline_unapplied", Json::array()))
        if (name.is_string()) names += (names.empty() ? "" : "、") + filter_label(name.get<std::string>());
    if (!names.empty()) text += " · 离线无法按" + names + "筛选，列表未按其过滤";
    return text;
}

// What an answer says of the record its load asked the page of: nothing (an answer that does not
// say, as the offline cache's), the page that holds it, or 0 when the filtered list leaves it out.
std::optional<int> located_page(const Json& answer) {
    if (!answer.is_object() || !answer.contains("located") || !answer["located"].is_boolean()) return std::nullopt;
    if (!answer["located"].get<bool>()) return 0;
    const auto at = answer.find("page");
    if (at == answer.end() || !at->is_number_integer()) return std::nullopt;
    return static_cast<int>(std::clamp<std::int64_t>(at->get<std::int64_t>(), 1, std::numeric_limits<int>::max()));
}

// A load of `kind`: the query (its "page" that of the page asked for) and, when a record just added
// is to be shown, its id.
struct Load {
    std::string path;
    Params params;
    int page_no = 1;
    std::string locate;
};

// On the Tk thread, for load number `seq` of `kind`.
void apply_answer(MainPage& page, const std::string& kind, std::uint64_t seq, Load load, const std::string& held,
                  tk::Result<Json> result) {
    const auto it = page.list_pages.find(kind);
    if (it == page.list_pages.end()) return;
    ListPage& lp = it->second;
    // A newer load has started since: only its answer may reach the table.
    if (lp.load_seq != seq) {
        ++lp.answers_dropped;
        return;
    }
    if (!result.ok()) {
        lp.tree.clear();
        lp.shown_seq = seq;
        return show_failure(page, kind, lp, seq, result.error());
    }
    const Json& answer = result.value();
    // The page holding the record asked for is the page shown, as if it had been asked for.
    // -1: nothing was asked or said; 0: the filters leave the record out; else its page.
    const int located = load.locate.empty() ? -1 : located_page(answer).value_or(-1);
    if (located > 0) {
        load.page_no = lp.page_no = located;
        for (auto& [key, value] : load.params)
            if (key == "page") value = std::to_string(located);
    }
    const int page_no = load.page_no;
    const std::string query = with_query(load.path, load.params);
    Json items = Json::array();
    if (answer.is_object())
        if (const auto found = answer.find("items"); found != answer.end() && found->is_array()) items = *found;
    const std::int64_t total = answer_total(answer, items.size());
    std::vector<tk::Row> rows = list_rows(*find_tab_def(kind), items);
    page.last_items[kind] = std::move(items);
    lp.total = total;
    // The same query again (a reload after an edit) keeps the table's place and selection. A newer
    // load's rows drop these steps and this callback with them.
    lp.tree.show(std::move(rows), query,
                 [&page, life = page.life(), kind, seq, status = status_text(answer, total, page_no, held),
                  left_out = located == 0] {
        if (!life.alive()) return;
        ListPage& shown = page.list_pages.at(kind);
        set_status(shown, status);
        shown.shown_seq = seq;
        page.refresh_stats();
        if (left_out)
            tk::show_message(page.rt(), {.title = "提示", .text = "已新增，当前筛选不含该记录", .icon = "info", .type = "ok", .parent = {}});
    });
}

// load_list, asking with `locate` (a record's id, "" for none) for the page that holds that record.
void start_load(MainPage& page, const std::string& kind, std::optional<std::string> q, std::optional<int> page_no,
                const std::string& locate) {
    const auto it = page.list_pages.find(kind);
    if (it == page.list_pages.end()) {
        // A dialog that saves reloads the lists it changed, some of which are pages of their own.
        if (const auto loader = page.loaders.find(kind); page.pages.count(kind) && loader != page.loaders.end() && loader->second)
            loader->second();
        return;
    }
    ListPage& lp = it->second;
    if (page_no) lp.page_no = std::max(1, *page_no);
    // Held filters end with the first change of the page's own filters, for good.
    if (held_filters(page, kind).empty()) drop_held_filters(page, kind);
    Params params = filter_params(page, kind);
    if (q) params.front().second = *q;
    const std::uint64_t seq = ++lp.load_seq;
    // The rows of an older answer still going in would mix with this one's.
    if (lp.tree.filling()) lp.tree.clear();
    set_status(lp, "加载中…");
    std::string held = held_filter_text(params);
    Load load{.path = "/api/" + kind, .params = std::move(params), .page_no = lp.page_no, .locate = locate};
    Params asked = load.params;
    if (!locate.empty()) asked.emplace_back("locate", locate);
    page.run_async([path = "/api/" + kind, asked] { return api().get(path, asked); },
                   [&page, kind, seq, load = std::move(load), held = std::move(held)](tk::Result<Json> r) {
                       apply_answer(page, kind, seq, load, held, std::move(r));
                   });
}

// How long "已保存" stays on the title line once the reload after the save has ended.
constexpr int kSavedNoteMs = 5000;
constexpr int kLookAgainMs = 200;

// Takes the note away kSavedNoteMs after `kind`'s load `seq` ended (its rows or its failure shown,
// or a newer load started); a page of its own, whose load says nothing, after kSavedNoteMs.
void drop_saved_note(MainPage& page, const std::string& kind, std::uint64_t seq, std::function<void()> drop) {
    const auto it = page.list_pages.find(kind);
    if (it == page.list_pages.end() || it->second.load_seq != seq || it->second.shown_seq >= seq)
        return void(page.rt().ui().after(kSavedNoteMs, std::move(drop), page.life()));
    page.rt().ui().after(kLookAgainMs, [&page, kind, seq, drop = std::move(drop)] { drop_saved_note(page, kind, seq, drop); },
                         page.life());
}

}  // namespace

std::vector<std::string> list_page_action_names() {
    std::vector<std::string> names = toolbar_action_names();
    for (std::string& name : filter_row_action_names()) names.push_back(std::move(name));
    for (const auto& [kind, name] : DOUBLE_CLICK_ACTIONS()) names.emplace_back(name);
    return names;
}

void register_list_pages(MainPage& page) {
    for (const std::string& kind : LIST_KINDS()) {
        page.builders[kind] = [&page, kind](const tk::Widget& parent) { build_list_tab(page, parent, *find_tab_def(kind)); };
        page.loaders[kind] = [&page, kind] { load_list(page, kind); };
    }
    // A visit from the menu shows the list by its own filters alone.
    page.page_shown.push_back([&page](const std::string& kind) { drop_held_filters(page, kind); });
    page.install_action(action::export_kind, [&page](const std::string& kind) { export_kind(page, kind); });
    page.install_action(action::compare_import_kind, [&page](const std::string& kind) { compare_import_kind(page, kind); });
    page.install_action(action::print_kind, [&page](const std::string& kind) { print_kind(page, kind); });
}

void load_list(MainPage& page, const std::string& kind, std::optional<std::string> q, std::optional<int> page_no) {
    start_load(page, kind, std::move(q), page_no, {});
}

void load_list_with_new(MainPage& page, const std::string& kind, const Json& created) {
    // The save is told apart from its reload, which may be slow or fail.
    auto drop = show_working(page.widget(), "已保存");
    const std::string id = record_row_id(created);
    if (const auto it = page.list_pages.find(kind); it != page.list_pages.end()) {
        it->second.tree.select_when_shown(id);
        start_load(page, kind, std::nullopt, std::nullopt, id);
        return drop_saved_note(page, kind, it->second.load_seq, std::move(drop));
    }
    if (const auto own = page.record_tables.find(kind); own != page.record_tables.end()) own->second.select_when_shown(id);
    load_list(page, kind);
    drop_saved_note(page, kind, 0, std::move(drop));
}

void list_page_step(MainPage& page, const std::string& kind, int step) {
    const auto it = page.list_pages.find(kind);
    if (it == page.list_pages.end()) return;
    int next = std::max(1, it->second.page_no + step);
    // Without a total (a failed load) there is nothing to bound the page by.
    if (it->second.total > 0) next = std::min(next, last_page(it->second.total));
    load_list(page, kind, std::nullopt, next);
}

std::vector<std::string> selected_record_ids(const MainPage& page, const std::string& kind) {
    std::vector<std::string> ids;
    const auto it = page.list_pages.find(kind);
    if (it == page.list_pages.end()) return ids;
    for (std::string& item : it->second.tree.selection())
        if (!is_gap(item)) ids.push_back(std::move(item));
    return ids;
}

}  // namespace vamor::client
