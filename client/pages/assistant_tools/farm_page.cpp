/*
 * Runs the farm_subsidy tab: a filtered table of plots, where a split plot takes several rows,
 * with the dialogs and requests that change it. One shared FarmPage holds the widgets, the meta
 * behind each row and a load counter, and the closures keep it alive. load_farm sends the filter,
 * drops overtaken answers, resets the filter boxes from the answer and then lets show_rows fill
 * the table. Actions find their target in the selected row or the filter boxes, send a request and
 * pass load_farm as the follow-up, so the table is never patched locally. The widgets must be
 * built before any action can run.
 */
#include "client/pages/assistant_tools/farm_page.hpp"

#include <algorithm>
#include <map>
#include <memory>

#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/assistant_tools/assistant_parts.hpp"
#include "client/pages/assistant_tools/assistant_rules.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "common/text.hpp"

namespace vamor::client::assistant {
namespace {

constexpr const char* kClearRed = "#8B3A3A";
// Fills the group box before the first load and whenever an answer lists no groups, so that the
// box has an entry to show. farm_params receives it like any other group text.
constexpr const char* kNoGroup = "请选择组别";
// Used both for the request in load_farm and for the query text show_rows gives the table, so the
// two stay in step.
constexpr const char* kPlots = "/api/farm/plots";

// The optionals are empty until build_farm_tab has run. load_farm tests `tree` for this; the other
// functions dereference them unchecked, because they are reached from widgets that the build made.
struct FarmPage {
    std::optional<tk::Tree> tree;
    std::optional<tk::ComboBox> village, group;
    std::optional<tk::Entry> search;
    tk::Widget summary_lbl, query_btn;
    std::map<std::string, tk::Widget> buttons;  // text -> the button, disabled while its request is out
    // Keyed by the table's row id and rebuilt by show_rows together with the rows. An id that is
    // not found here is treated like no selection.
    std::map<std::string, FarmMeta> row_meta;
    // Number of the newest load. An answer that carries another number has been overtaken and is
    // dropped.
    std::uint64_t load_seq = 0;
};
using Farm = std::shared_ptr<FarmPage>;

// Reads the boxes at the moment of the call, so a caller that acts later keeps the returned Params
// by value.
Params filter_params(const FarmPage& f) { return farm_params(f.village->value(), f.group->value(), f.search->value()); }

// First value under `key`, or an empty string. An absent key and an empty value look the same to
// the callers, which is enough for their test of whether a group is chosen.
std::string param(const Params& p, const std::string& key) {
    for (const auto& [k, v] : p)
        if (k == key) return v;
    return {};
}

// Fills the table with the rows of the filter the boxes show (the answer's filter already). After a
// row action a selected row that went (a planting split or deleted) hands the selection to its
// plot's first row.
void show_rows(FarmPage& f, std::vector<FarmRow> rows) {
    const std::string query = with_query(kPlots, filter_params(f));
    // Stays empty unless the table already shows this same query. Under another filter the old
    // selection means nothing, so no plot is carried over.
    std::optional<std::int64_t> chosen_plot;
    if (const auto chosen = f.tree->selection(); !chosen.empty() && f.tree->shows(query))
        if (const auto it = f.row_meta.find(chosen.front()); it != f.row_meta.end()) chosen_plot = it->second.plot_id;
    // Only now may the old metas go: the lookup above needs them to turn the selected row id into
    // its plot.
    f.row_meta.clear();
    std::vector<tk::Row> shown;
    shown.reserve(rows.size());
    std::string plot_first;  // the first row of the selected row's plot
    for (auto& row : rows) {
        // An empty chosen_plot equals no plot id, so plot_first then stays empty. If the second of
        // two rows of plot 7 was selected, plot_first becomes the id of the first row of plot 7.
        if (plot_first.empty() && chosen_plot == row.meta.plot_id) plot_first = row.id;
        f.row_meta[row.id] = row.meta;
        // The values are moved out but the id is copied, since row_meta and the table both need
        // it.
        shown.push_back({std::move(row.values), {}, row.id});
    }
    // Acts only if nothing is selected once the rows are in: a selected row that survived keeps
    // its selection. The callback owns copies of the view and the id, so it does not depend on
    // this call's locals.
    f.tree->show(std::move(shown), query, [view = f.tree->view(), plot_first] {
        if (plot_first.empty() || !view.call({"selection"}).elements().empty()) return;
        view.call({"selection", "set", plot_first});
        view.call({"focus", plot_first});
        view.call({"see", plot_first});
    });
}

void load_farm(MainPage& page, const Farm& f) {
    // The loader can be called before the tab is built; reading the filter would then dereference
    // empty optionals.
    if (!f->tree) return;
    const Params params = filter_params(*f);
    // Makes each load still under way stale. If load 4 is out when load 5 starts, answer 4 finds
    // load_seq at 5 and changes nothing.
    const std::uint64_t seq = ++f->load_seq;
    enable(f->query_btn, false);
    page.run_async([params] { return api().get(kPlots, params); },
                   [&page, f, seq](tk::Result<Json> r) {
                       // This test stands before the button is enabled again: after an overtaken
                       // answer the newer load is still out, and the button has to wait for that
                       // one.
                       if (seq != f->load_seq) return;
                       enable(f->query_btn, true);
                       // The closure turns true as soon as a newer load has begun, which tells
                       // load_failed that this failure is out of date.
                       if (!r.ok()) return page.load_failed("farm_subsidy", r.error(), [f, seq] { return f->load_seq != seq; });
                       const Json& a = r.value();
                       const Json filters = a.value("filters", Json::object());
                       std::vector<std::string> villages{"全部村"};
                       for (const Json& v : filters.value("villages", Json::array()))
                           if (const std::string name = value_text(v); !name.empty()) villages.push_back(name);
                       const auto has = [](const std::vector<std::string>& list, const std::string& v) {
                           return std::find(list.begin(), list.end(), v) != list.end();
                       };
                       // Read before set_values replaces the list, so the choice can be put back.
                       // A village that the answer no longer lists falls back to 全部村.
                       const std::string village = f->village->value();
                       f->village->set_values(villages);
                       f->village->set(has(villages, village) ? village : "全部村");
                       std::vector<std::string> groups;
                       for (const Json& g : filters.value("groups", Json::array()))
                           if (const std::string name = value_text(g); !name.empty()) groups.push_back(name);
                       const std::string answered = record_text(filters, "group_name");
                       const std::string group = f->group->value();
                       // Keeps the list non-empty, which the groups.front() fallback below depends
                       // on.
                       if (groups.empty()) groups.push_back(kNoGroup);
                       f->group->set_values(groups);
                       // The group the server answered for wins, then the one in the box, then the
                       // first of the list. With groups 一组 and 二组, no answered group and 三组 in the
                       // box, the box ends on 一组.
                       f->group->set(has(groups, answered) ? answered : has(groups, group) ? group : groups.front());
                       f->summary_lbl.configure({"-text", farm_summary_text(a)});

                       // Has to follow the box updates, because show_rows reads the filter back
                       // from the boxes to name the query.
                       show_rows(*f, farm_rows(a));
                   });
}

// The meta of the first selected row; none after "提示" `missing`.
std::optional<FarmMeta> selected_meta(MainPage& page, const FarmPage& f, const char* missing = "请先选择一行") {
    const auto chosen = f.tree->selection();
    // An empty selection and an id without a meta both end at end(), so one notice covers both.
    const auto it = chosen.empty() ? f.row_meta.end() : f.row_meta.find(chosen.front());
    if (it == f.row_meta.end()) {
        notice(page, missing);
        return std::nullopt;
    }
    // Returns a copy, so callers can hold it across a request even though a reload clears the map.
    return it->second;
}

// The server's own `msg` comes first; the fallback is for an answer whose `msg` reads as empty.
std::string msg_or(const Json& answer, const std::string& fallback) {
    const std::string msg = record_text(answer, "msg");
    return msg.empty() ? fallback : msg;
}

// ---- Row editor ----

void editor_dialog(MainPage& page, const Farm& f, const FarmMeta& meta, const Json& answer) {
    const Json plantings = answer.value("plantings", Json::array());
    std::optional<Json> edited;
    // Picks the planting that fills the form. A row with a planting id takes the entry of that id,
    // and a row without one takes the plot's only planting. With none or several to choose from,
    // `edited` stays empty and the form starts from the plot's defaults.
    if (meta.planting_id) {
        for (const Json& p : plantings)
            if (id_of(p) == meta.planting_id) edited = p;
    } else if (plantings.size() == 1) {
        edited = plantings[0];
    }
    // With two or more plantings the area belongs to one part of the plot, and the label says so;
    // with none or one it is the planted area.
    const bool split = plantings.size() > 1;
    const std::string area_label = split ? "本行分解面积" : "种植面积";
    const DialogShell shell = dialog_shell(page, "编辑 · " + meta.household, "680x480");
    auto fields = std::make_shared<FieldMap>();
    FormColumns columns(shell.box);
    constexpr int width = FormColumns::kEntryWidth;
    entry(columns.next(), "种植人*", *fields, "planter_name", width);
    entry(columns.next(), area_label + "*", *fields, "area", width);
    // The keys name both the form fields and the fields of the JSON body. The table is static, so
    // the save closure can use it after this function has returned.
    static const std::pair<const char*, const char*> kCrops[] = {
        {"early_rice", "早稻"}, {"middle_rice", "中稻"}, {"late_rice", "晚稻"}, {"ratoon_rice", "再生稻"}};
    for (const auto& [key, label] : kCrops) entry(columns.next(), label, *fields, key, width);
    entry(columns.next(), "备注", *fields, "remark", width);
    if (edited) {
        // Empty stored values are skipped, leaving those fields as `entry` made them.
        for (const char* key : {"planter_name", "area", "early_rice", "middle_rice", "late_rice", "ratoon_rice", "remark"})
            if (const std::string v = record_text(*edited, key); !v.empty()) fields->at(key).set(v);
    } else {
        // With no planting to edit, the form proposes the whole land of the plot, planted by the
        // household itself.
        fields->at("area").set(farm_fmt(Json(meta.land)));
        fields->at("planter_name").set(meta.household);
    }
    // A row's own planting, or the only planting of an unsplit plot, is changed; else one is added.
    const std::optional<std::int64_t> target = edited && (meta.planting_id || !split) ? id_of(*edited) : std::nullopt;
    // The click handler needs its own button, which exists only after primary_btn returns. The
    // closure therefore captures this holder, and the assignment fills it afterwards.
    auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "保存", [&page, f, shell, fields, button, target, area_label, plot = meta.plot_id] {
        Json body;
        // form_number reports a bad number by throwing FormError. The whole body is built before
        // anything is sent, so one bad field shows its message and leaves the dialog open with no
        // request made.
        try {
            body = Json{{"planter_name", field_text(*fields, "planter_name")},
                        {"area", form_number(field_text(*fields, "area"), area_label)}};
            for (const auto& [key, label] : kCrops) body[key] = form_number(field_text(*fields, key), label);
            body["remark"] = field_text(*fields, "remark");
        } catch (const FormError& e) {
            return failure(page, e.what(), shell.window);
        }
        save_from_form(
            page, shell, *button,
            [body, target, plot] {
                // The target chooses the request: 12 gives PUT /api/farm/plantings/12, while no
                // target on plot 7 gives POST /api/farm/plots/7/plantings.
                return target ? api().put("/api/farm/plantings/" + std::to_string(*target), body)
                              : api().post("/api/farm/plots/" + std::to_string(plot) + "/plantings", body);
            },
            [&page, f](const Json&) {
                load_farm(page, f);
            });
    });
}

// Fetches the plot's plantings before opening the editor, because the table row alone does not
// tell whether the plot is split by now. The meta travels by value, since a reload may rebuild
// row_meta before the answer arrives.
void edit_selected_row(MainPage& page, const Farm& f) {
    const auto meta = selected_meta(page, *f);
    if (!meta) return;
    page.run_async([plot = meta->plot_id] { return api().get("/api/farm/plots/" + std::to_string(plot) + "/plantings"); },
                   [&page, f, meta = *meta](tk::Result<Json> r) {
                       if (!r.ok()) return failure(page, zh_err(r.error()));
                       editor_dialog(page, f, meta, r.value());
                   });
}

// ---- Row actions ----

void same_household(MainPage& page, const Farm& f) {
    const auto meta = selected_meta(page, *f);
    if (!meta) return;
    // The request below names a plot and no planting, so it cannot say which row of a split plot
    // is meant.
    if (meta->multi) return notice(page, "该户已拆分多行，请双击各行分别填写种植人");
    // The key must be exactly the text given to the button in build_farm_tab. An unknown text
    // would make operator[] insert an empty widget instead of finding the button.
    send_from_page(page, f->buttons["同户主"],
                   [meta = *meta] {
                       return api().post("/api/farm/plots/" + std::to_string(meta.plot_id) + "/planter",
                                         Json{{"planter_name", meta.household}});
                   },
                   [&page, f](const Json&) { load_farm(page, f); });
}

// Sends nothing but the plot id; the added row becomes visible through the reload.
void split_add(MainPage& page, const Farm& f) {
    const auto meta = selected_meta(page, *f);
    if (!meta) return;
    send_from_page(page, f->buttons["加行+"],
                   [plot = meta->plot_id] { return api().post("/api/farm/plots/" + std::to_string(plot) + "/split", Json::object()); },
                   [&page, f](const Json&) { load_farm(page, f); });
}

void split_del(MainPage& page, const Farm& f) {
    const auto chosen = f->tree->selection();
    const auto it = chosen.empty() ? f->row_meta.end() : f->row_meta.find(chosen.front());
    // Needs a planting id and not just a row, so it does not use selected_meta. No selection, an
    // unknown row and a row without a planting all get this notice.
    if (it == f->row_meta.end() || !it->second.planting_id) return notice(page, "请选择要删除的种植行");
    if (!tk::ask_to_destroy(page.rt(), {.title = "确认", .text = "删除本行种植记录？", .icon = "question", .parent = {}})) return;
    send_from_page(page, f->buttons["删行−"],
                   [id = *it->second.planting_id] { return api().del("/api/farm/plantings/" + std::to_string(id)); },
                   [&page, f](const Json&) { load_farm(page, f); });
}

// ---- Bulk actions ----

void fill_household_planters(MainPage& page, const Farm& f) {
    // Read once, so the group test and the body work on the same values.
    const Params p = filter_params(*f);
    // A search text alone never fills a whole village: the fill needs the group.
    if (param(p, "group_name").empty()) return notice(page, "请先选择组别");
    // fill_big_planter posts to the same path. This request differs by its empty planter_name and
    // by only_empty being true.
    const Json body{{"village", param(p, "village")}, {"group_name", param(p, "group_name")}, {"planter_name", ""},
                    {"only_empty", true}};
    send_from_page(page, f->buttons["空种植人填户名"], [body] { return api().post("/api/farm/fill-planters", body, 120); },
                   [&page, f](const Json& a) {
                       done_box(page, msg_or(a, "已处理"));
                       load_farm(page, f);
                   });
}

void fill_big_planter(MainPage& page, const Farm& f) {
    // Taken when the dialog opens, so the fill goes to the village and group shown at that time,
    // even if the boxes change before 确定 is pressed.
    const Params p = filter_params(*f);
    const DialogShell shell = dialog_shell(page, "种田大户批量填", "420x220");
    auto fields = std::make_shared<FieldMap>();
    entry(shell.box, "大户姓名*", *fields, "name", 360);
    line_label(shell.box, "将当前组未拆分户的种植人统一填为大户姓名", 12).pack({"-fill", "x", "-padx", 10, "-pady", 6});
    auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "确定", [&page, f, shell, fields, button, p] {
        const std::string name = field_text(*fields, "name");
        // An empty name sends nothing and leaves the dialog open for another try.
        if (name.empty()) return notice(page, "请填写大户姓名", shell.window);
        const Json body{{"village", param(p, "village")}, {"group_name", param(p, "group_name")}, {"planter_name", name},
                        {"only_empty", false}};
        save_from_form(page, shell, *button, [body] { return api().post("/api/farm/fill-planters", body, 120); },
                       [&page, f](const Json& a) {
                           done_box(page, msg_or(a, "已处理"));
                           load_farm(page, f);
                       });
    });
}

// `crop` is the server's key, such as early_rice. `label` is the shown text, which also finds the
// button: 早稻 + 全种 gives the text build_farm_tab used.
void fill_crops_group(MainPage& page, const Farm& f, const std::string& crop, const std::string& label) {
    const Params p = filter_params(*f);
    if (param(p, "group_name").empty()) return notice(page, "请先选择组别");
    // The request covers all rows of the group at once, so it is confirmed first; a refusal
    // returns with nothing sent.
    if (!tk::ask_to_destroy(page.rt(), {.title = "确认", .text = "将本组所有行「" + label + "」设为各行面积？",
                                        .icon = "question", .parent = {}}))
        return;
    const Json body{{"village", param(p, "village")}, {"group_name", param(p, "group_name")}, {"crop", crop}};
    send_from_page(page, f->buttons[label + "全种"], [body] { return api().post("/api/farm/fill-crops-group", body, 120); },
                   [&page, f](const Json& a) {
                       done_box(page, msg_or(a, "已处理"));
                       load_farm(page, f);
                   });
}

void import_plots(MainPage& page, const Farm& f) {
    const auto file = choose_table_file(page, "导入耕地（村/组/户/耕地数量）");
    // A cancelled file choice ends here, with neither a message nor a request.
    if (!file) return;
    send_from_page(page, f->buttons["导入耕地"], [file = *file] { return api().post_file("/api/farm/import", file); },
                   [&page, f](const Json& a) {
                       done_box(page, msg_or(a, "导入完成"));
                       load_farm(page, f);
                   });
}

void clear_data(MainPage& page, const Farm& f) {
    const DialogShell shell = dialog_shell(page, "清空种田数据", "440x280");
    auto fields = std::make_shared<FieldMap>();
    choice(shell.box, "清空方式", *fields, "mode", {"只清种植稻作（保留户耕地）", "全部清空（户+种植）"},
           "只清种植稻作（保留户耕地）", 380);
    entry(shell.box, "输入「清空」确认*", *fields, "confirm", 380);
    line_label(shell.box, "建议先导出备份。此操作不可撤销。", 12, kClearRed).pack({"-fill", "x", "-padx", 10, "-pady", 6});
    auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "确认清空", [&page, f, shell, fields, button] {
        // The typed word must match exactly. Only then does the fixed word go out as confirm_text,
        // which equals what was typed.
        if (field_text(*fields, "confirm") != "清空") return notice(page, "请输入「清空」二字确认", shell.window);
        // The mode is read from the start of the option text. Rewording the first option so that
        // it no longer starts with 只清 would turn it into "all", which clears the plots as well.
        const std::string mode = field_text(*fields, "mode").starts_with("只清") ? "plantings" : "all";
        const Json body{{"mode", mode}, {"confirm_text", "清空"}};
        save_from_form(page, shell, *button, [body] { return api().post("/api/farm/clear", body, 120); },
                       [&page, f](const Json& a) {
                           done_box(page, msg_or(a, "已清空"));
                           load_farm(page, f);
                       });
    });
}

void export_farm(MainPage& page, const Farm& f, bool all) {
    // The full export sends scope=all and ignores the boxes. The other one uses the boxes as they
    // stand at the click, which can differ from the rows loaded last.
    const Params params = all ? Params{{"scope", "all"}} : filter_params(*f);
    export_xlsx(page, f->buttons[all ? "导出全部" : "导出当前"], "导出种田补贴",
                all ? "种田补贴明细_全部.xlsx" : "种田补贴明细_当前筛选.xlsx", "/api/farm/export", params);
}

// Fetches one report and hands the answer to `window`, one of the farm_reports.cpp functions. It
// is a plain function pointer, so the closure can copy it; nothing is changed, so no reload
// follows.
void show_report(MainPage& page, const Farm& f, const std::string& button, const std::string& path,
                 void (*window)(MainPage&, const Json&)) {
    send_from_page(page, f->buttons[button], [path] { return api().get(path); },
                   [&page, window](const Json& a) { window(page, a); });
}

// ---- Page ----

void build_farm_tab(MainPage& page, const Farm& f, const tk::Widget& parent) {
    // The second bar exists only for users who may write. parts.bars[1] is used below under the
    // same condition.
    const int bar_count = page.can_write ? 2 : 1;
    // Rows are bare lists of values matched to columns by position, so this order has to agree
    // with what farm_rows puts out.
    BarsAndTable parts = bars_and_table(
        parent, bar_count,
        {text_column("plot_id", "户ID", 50), text_column("group_name", "组", 60), text_column("household", "户", 90),
         text_column("id_card", "身份证", 140, true), text_column("land_area", "耕地", 70),
         text_column("split_area", "已分解", 70), text_column("left_area", "未分解", 70),
         text_column("planter_name", "种植人", 90), text_column("area", "本行面积", 70), text_column("early_rice", "早稻", 60),
         text_column("middle_rice", "中稻", 60), text_column("late_rice", "晚稻", 60),
         text_column("ratoon_rice", "再生稻", 70)},
        4);
    f->tree = parts.tree;
    const tk::FlowRow& bar = parts.bars[0];
    // Places the button's box in the bar and files the inner button under its text, where the
    // actions look it up. It captures locals by reference, so it must not be used after this
    // function.
    const auto button = [&](const tk::FlowRow& row, const std::string& text, ListButtonStyle style, int width,
                            std::function<void()> fn, tk::FlowRow::Side side = tk::FlowRow::Side::left) {
        const tk::Widget box = list_button(row.widget(), text, style, width, std::move(fn));
        row.add(box, side);
        f->buttons[text] = button_in(box);
    };
    f->village = bar_choice(bar, {"全部村"}, 110);
    f->group = bar_choice(bar, {kNoGroup}, 120);
    f->search = bar_search(bar, 160, "户名/身份证/种植人");
    page.search_fields["farm_subsidy"] = f->search->widget();
    // Enter starts a load even while 查询 is disabled, so two loads can overlap; load_seq sorts out
    // their answers.
    f->search->widget().bind("<Return>", [&page, f](const auto&) { load_farm(page, f); });
    button(bar, "查询", ListButtonStyle::accent, 70, [&page, f] { load_farm(page, f); });
    f->query_btn = f->buttons["查询"];
    button(bar, "导出当前", ListButtonStyle::soft, 80, [&page, f] { export_farm(page, f, false); });
    button(bar, "导出全部", ListButtonStyle::soft, 80, [&page, f] { export_farm(page, f, true); });
    button(bar, "村组汇总", ListButtonStyle::soft, 80, [&page, f] {
        show_report(page, f, "村组汇总", "/api/farm/summary/village-group", farm_village_summary_window);
    });
    button(bar, "种植人汇总", ListButtonStyle::soft, 90, [&page, f] {
        show_report(page, f, "种植人汇总", "/api/farm/summary/planters", farm_planter_summary_window);
    });
    button(bar, "数据分析", ListButtonStyle::soft, 80,
           [&page, f] { show_report(page, f, "数据分析", "/api/farm/dashboard", farm_dashboard_window); });
    // The summary follows the buttons: on a narrow window it takes the room left of 清空 and 导入耕地
    // on the toolbar's second row instead of a row of its own above the table.
    f->summary_lbl = line_label(bar.widget(), "按组填写；双击行可编辑种植人与稻作");
    bar.add(f->summary_lbl);
    if (page.can_write) {
        button(bar, "导入耕地", ListButtonStyle::dark, 80, [&page, f] { import_plots(page, f); }, tk::FlowRow::Side::right);
        button(bar, "清空", ListButtonStyle::danger, 70, [&page, f] { clear_data(page, f); }, tk::FlowRow::Side::right);
        const tk::FlowRow& actions = parts.bars[1];
        button(actions, "空种植人填户名", ListButtonStyle::accent, 110, [&page, f] { fill_household_planters(page, f); });
        button(actions, "种田大户批量填", ListButtonStyle::soft, 110, [&page, f] { fill_big_planter(page, f); });
        // The pairs hold char pointers for the loop; the closures take their own strings for the
        // time of the click.
        for (const auto& [crop, label] : {std::pair{"early_rice", "早稻"}, std::pair{"middle_rice", "中稻"},
                                          std::pair{"late_rice", "晚稻"}, std::pair{"ratoon_rice", "再生稻"}})
            button(actions, std::string(label) + "全种", ListButtonStyle::soft, 80,
                   [&page, f, crop = std::string(crop), label = std::string(label)] { fill_crops_group(page, f, crop, label); });
        const auto right = tk::FlowRow::Side::right;
        // Items on the right stand from the edge leftwards, so this first one ends up outermost
        // and 删行−, added last, innermost.
        button(actions, "编辑行", ListButtonStyle::soft, 70, [&page, f] { edit_selected_row(page, f); }, right);
        button(actions, "同户主", ListButtonStyle::soft, 70, [&page, f] { same_household(page, f); }, right);
        button(actions, "加行+", ListButtonStyle::soft, 70, [&page, f] { split_add(page, f); }, right);
        button(actions, "删行−", ListButtonStyle::danger, 70, [&page, f] { split_del(page, f); }, right);
    }
    // Ignores the row id it is given and works on the selection, which the first click of the pair
    // has already set.
    parts.tree.on_double_click([&page, f](const std::string&) { edit_selected_row(page, f); });
}

}  // namespace

void register_farm_page(MainPage& page) {
    // The builder and the loader share this one state. Both closures are stored in the page they
    // refer to by reference.
    auto f = std::make_shared<FarmPage>();
    page.builders["farm_subsidy"] = [&page, f](const tk::Widget& parent) { build_farm_tab(page, f, parent); };
    page.loaders["farm_subsidy"] = [&page, f] { load_farm(page, f); };
}

}  // namespace vamor::client::assistant
