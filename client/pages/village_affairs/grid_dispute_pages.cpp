/*
 * Builds two tabs, one of grids beside the households of the selected grid and one of disputes,
 * with their dialogs for adding and updating records. Registration puts a builder and a loader per
 * tab into the main page, both holding the same shared state. The builder fills in the trees and
 * inputs, and the loaders return early until it has run. A dialog turns its fields into a request
 * body, sends it and then reloads the list, so the tables show what the server answers and not
 * what was typed.
 */
#include "client/pages/village_affairs/grid_dispute_pages.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "client/dialogs.hpp"
#include "client/http_client.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/pages/households_residents/household_windows.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/pages/households_residents/wizard_inputs.hpp"
#include "client/pages/village_affairs/grid_dispute_rules.hpp"
#include "client/pages/village_affairs/org_page_parts.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/tree.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

// State shared by the builder, the loader and the button commands, which hold it by shared
// pointer. `mine` is empty until the tab is built, and load_grids takes that as the sign that
// there is nothing to fill yet.
struct GridPage {
    std::shared_ptr<TablePage> grids = std::make_shared<TablePage>();
    std::shared_ptr<TablePage> households = std::make_shared<TablePage>();
    std::optional<tk::CheckBox> mine;
};
using Grids = std::shared_ptr<GridPage>;

// The same arrangement for the disputes: `search` stands for the whole bar, since the builder sets
// it together with `status` and `category`, and these two are read without a check of their own.
struct DisputePage {
    std::shared_ptr<TablePage> table = std::make_shared<TablePage>();
    std::optional<tk::Entry> search;
    std::optional<tk::ComboBox> status, category;
};
using Disputes = std::shared_ptr<DisputePage>;

// The record's `id`, as text, becomes the id of the tree row. selection() hands it back, and the
// code below puts it into request paths and compares it with the loaded records, so a row without
// it could not be traced to its record.
tk::Row row_with_id(std::vector<std::string> values, const Json& item) {
    return tk::Row{std::move(values), {}, record_text(item, "id")};
}

// ---- Grids ----

// The two panes share the width 1 : 2 above what their columns need (tk::hold_columns); columns
// of figures keep the width of their values, the others share the rest.
tk::Column pane_column(const std::string& key, const std::string& heading, bool figures = false) {
    return {.key = key, .heading = heading, .anchor = "w", .min_width = 40, .stretch = !figures, .fits_values = figures};
}

// Runs when the selection changes and again after the grids are reloaded. Without a selection it
// leaves the household pane as it is; emptying that pane is up to load_grids.
void load_grid_households(MainPage& page, const Grids& g) {
    const auto selected = g->grids->tree->selection();
    if (selected.empty()) return;
    // One request for the first page of 200; there is no paging here, so households beyond that
    // number do not appear.
    load_table(page, g->households, "grids", "/api/grids/" + selected.front() + "/households",
               {{"page", "1"}, {"page_size", "200"}},
               [](const Json& h) { return row_with_id(grid_household_row(h), h); });
}

// Loads the left pane first and decides about the right one only in the completion step, because
// the households depend on which grid is still selected once the new rows are in.
void load_grids(MainPage& page, const Grids& g) {
    if (!g->mine) return;
    load_table(page, g->grids, "grids", "/api/grids", {{"mine", g->mine->checked() ? "true" : "false"}},
               [](const Json& grid) { return row_with_id(grid_row(grid), grid); },
               [&page, g](const Json& items) {
                   // Stored before the branch below, so that both ways out leave the latest grids
                   // in the page.
                   page.last_items["grids"] = items;
                   // A reload keeps the selected grid, and so its households; without one they
                   // belong to no row.
                   if (!g->grids->tree->selection().empty()) return load_grid_households(page, g);
                   ++g->households->load_seq;
                   // Records and tree rows are emptied together, as one must not describe a grid
                   // the other no longer shows.
                   g->households->items = Json::array();
                   g->households->tree->clear();
               });
}

void add_grid_dialog(MainPage& page, const Grids& g) {
    const DialogShell shell = dialog_shell(page, "新建网格", "480x420");
    FieldMap fields;
    entry(shell.box, "网格名称*", fields, "name");
    entry(shell.box, "编号", fields, "code");
    entry(shell.box, "覆盖楼栋(逗号分隔，如 1,2,3)", fields, "buildings");
    entry(shell.box, "备注", fields, "remark");
    // The command needs the very button it belongs to, which exists only after primary_btn
    // returns. Both share this pointer, and the assignment fills it before the button can be
    // pressed.
    auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "创建", [&page, g, shell, fields, button] {
        // The fields are read at the press, not when the dialog opens. grid_body throws when the
        // name is empty, and without a body nothing is sent.
        const auto body = dialog_body(shell, [&] { return grid_body(field_texts(fields)); });
        if (!body) return;
        // The request captures the finished body by value and touches neither widgets nor page
        // state.
        save_from_form(page, shell, *button, [body = *body] { return api().post("/api/grids", body); },
                       [&page, g](const Json& created) {
                           // The wish to select the new grid has to come before the reload,
                           // because its row is not in the tree until the new list arrives.
                           g->grids->tree->select_when_shown(record_text(created, "id"));
                           load_grids(page, g);
                       });
    });
}

void add_grid_staff_dialog(MainPage& page, const Grids& g) {
    const auto selected = g->grids->tree->selection();
    if (selected.empty()) return org_notice(page, "请先选择网格");
    // Fixed when the dialog opens: the staff member goes to this grid even if another row is
    // selected before the press.
    const std::string gid = selected.front();
    const DialogShell shell = dialog_shell(page, "分配网格员", "480x360");
    FieldMap fields;
    entry(shell.box, "用户ID*", fields, "user_id");
    entry(shell.box, "是否负责人(1/0)", fields, "is_leader");
    // Starts as no leader; grid_staff_body takes "1" alone as yes, so clearing the field means the
    // same as "0".
    fields.at("is_leader").set("0");
    note_line(shell.box, "用户ID可在「账号权限」中查看");
    auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "添加", [&page, g, shell, fields, button, gid] {
        const auto body = dialog_body(shell, [&] { return grid_staff_body(field_texts(fields)); });
        if (!body) return;
        save_from_form(page, shell, *button, [gid, body = *body] { return api().post("/api/grids/" + gid + "/staff", body); },
                       [&page, g](const Json&) {
                           load_grids(page, g);
                       });
    });
}

// Lays out a bar over two trees, stores the trees in the shared state and connects the events
// last, when everything the handlers read is in place.
void build_grids_tab(MainPage& page, const Grids& g, const tk::Widget& parent) {
    tk::Runtime& rt = page.rt();
    const tk::FlowRow bar(parent);
    bar.widget().grid({"-row", 0, "-column", 0, "-columnspan", 2, "-sticky", "ew", "-padx", 16, "-pady", tk::Obj::list({0, 10})});
    bar.add(list_button(bar.widget(), "刷新", ListButtonStyle::accent, 70, [&page, g] { load_grids(page, g); }));
    // Ticked at the start for everyone but an administrator, who begins with all grids. Each
    // change of the box asks the server again with the new `mine` value.
    g->mine.emplace(bar.widget(), "只看我的网格", !page.is_admin, [&page, g](bool) { load_grids(page, g); }, "panel");
    bar.add(g->mine->widget());
    if (page.is_admin) {
        bar.add(list_button(bar.widget(), "新建网格", ListButtonStyle::dark, 100, [&page, g] { add_grid_dialog(page, g); }),
                tk::FlowRow::Side::right);
        bar.add(list_button(bar.widget(), "分配网格员", ListButtonStyle::soft, 100,
                            [&page, g] { add_grid_staff_dialog(page, g); }),
                tk::FlowRow::Side::right);
    }
    const tk::Tree grids(parent,
                         {pane_column("name", "网格"), pane_column("buildings", "楼栋"), pane_column("households", "户籍户", true),
                          pane_column("visit_rate", "巡查覆盖%", true), pane_column("visits_month", "本月巡查", true),
                          pane_column("disputes_open", "未办结", true), pane_column("staff", "网格员")},
                         18);
    // Browse mode allows one selected row at a time, which is why the loaders and dialogs can take
    // selection().front() as the grid meant.
    grids.view().configure({"-selectmode", "browse"});
    grids.widget().grid({"-row", 1, "-column", 0, "-sticky", "nsew", "-padx", tk::Obj::list({16, 6}), "-pady", tk::Obj::list({0, 16})});
    const tk::Tree households(parent,
                              {pane_column("id", "编号", true), pane_column("household_no", "户号", true),
                               pane_column("head_name", "户主"), pane_column("building", "楼栋"), pane_column("unit", "单元"),
                               pane_column("room_no", "门牌"), pane_column("house_address", "地址")},
                              18);
    households.view().configure({"-selectmode", "browse"});
    households.widget().grid({"-row", 1, "-column", 1, "-sticky", "nsew", "-padx", tk::Obj::list({6, 16}), "-pady", tk::Obj::list({0, 16})});
    rt.call({"grid", "columnconfigure", parent.path(), 0, "-weight", 1});
    rt.call({"grid", "columnconfigure", parent.path(), 1, "-weight", 2});
    // The last argument is the tree's horizontal padding, 16 on the outer and 6 on the inner side,
    // 22 in all. It has to follow any change to the -padx values above.
    tk::hold_columns(grids, parent, 0, 16 + 6);
    tk::hold_columns(households, parent, 1, 6 + 16);
    rt.call({"grid", "rowconfigure", parent.path(), 1, "-weight", 1});
    g->grids->tree = grids;
    g->households->tree = households;
    // Picking a grid is what fills the right pane; a reload of the grids calls the same function
    // for the grid still selected.
    grids.view().bind("<<TreeviewSelect>>", [&page, g](const auto&) { load_grid_households(page, g); });
    households.on_double_click([&page](const std::string& item) {
        // The row id is the household's id as text. std::stoll throws on an empty string, so a
        // double click that names no row is dropped first.
        if (!item.empty()) open_dossier(page, std::stoll(item));
    });
}

// ---- Disputes ----

void load_disputes(MainPage& page, const Disputes& d) {
    // The loader may be called before the builder has run; the inputs read below do not exist
    // until then.
    if (!d->search) return;
    // The query is made from the bar's present contents on each load, so a reload after saving
    // keeps the filters, and a new record that does not match them stays out of the list.
    load_table(page, d->table, "disputes", "/api/disputes",
               dispute_params(d->search->value(), d->status->value(), d->category->value(), page.is_admin),
               [](const Json& item) { return row_with_id(dispute_row(item), item); },
               [&page](const Json& items) { page.last_items["disputes"] = items; });
}

// Prefers the display name and falls back to the login name, so the handler field of a new dispute
// is filled if the account has either.
std::string user_name(const MainPage& page) {
    std::string name = record_text(page.user, "display_name");
    return name.empty() ? record_text(page.user, "username") : name;
}

void add_dispute_dialog(MainPage& page, const Disputes& d) {
    const DialogShell shell = dialog_shell(page, "登记调解/诉求", "680x560");
    FieldMap fields;
    using Labels = std::vector<std::pair<const char*, const char*>>;
    // Two to a row, the three links to the register three to a row: five rows, all in view at 1280×720.
    const auto two_a_row = [&](const Labels& labels) {
        // A fresh FormColumns per call gives each group its own rows, so the pairs above and below
        // do not mix with the three links between them. The order of the labels is the order on
        // screen.
        FormColumns columns(shell.box);
        for (const auto& [key, label] : labels) entry(columns.next(), label, fields, key, FormColumns::kEntryWidth);
    };
    two_a_row({{"title", "标题*"},
               {"category", "类别(矛盾调解/诉求反映/其他)"},
               {"status", "状态(待处理/处理中/已办结)"},
               {"occur_date", "发生日期"}});
    FormColumns links(shell.box, 3);
    for (const auto& [key, label] :
         Labels{{"household_id", "户籍户ID(可空)"}, {"resident_id", "居民ID(可空)"}, {"grid_id", "网格ID(可空)"}})
        entry(links.next(), label, fields, key, FormColumns::kNarrowEntryWidth);
    two_a_row({{"content", "内容"}, {"result", "处理结果"}, {"handler_name", "经办人"}, {"remark", "备注"}});
    // These two defaults are the ones dispute_add_body puts in for an empty category or status, so
    // clearing a field and leaving it alone save the same value. Change them in both places.
    fields.at("category").set("矛盾调解");
    fields.at("status").set("待处理");
    fields.at("occur_date").set(today_local());
    fields.at("handler_name").set(user_name(page));
    auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "保存", [&page, d, shell, fields, button] {
        const auto body = dialog_body(shell, [&] { return dispute_add_body(field_texts(fields)); });
        if (!body) return;
        save_from_form(page, shell, *button, [body = *body] { return api().post("/api/disputes", body); },
                       [&page, d](const Json& created) {
                           // Asked for ahead of the reload, as the new row appears only with the
                           // next list.
                           d->table->tree->select_when_shown(record_text(created, "id"));
                           load_disputes(page, d);
                       });
    });
}

// Works on the record already loaded for the table and does not fetch it again. The dialog starts
// from that copy, and the save sends back its fields together with values of the record that the
// dialog does not show.
void edit_dispute_dialog(MainPage& page, const Disputes& d) {
    const auto selected = d->table->tree->selection();
    if (selected.empty()) return org_notice(page, "请先选择一条记录");
    // Looked up by id as text, the form in which the tree keeps it. The selection may name a
    // record that is not among the loaded items, and then the user is asked to refresh.
    std::optional<Json> row;
    for (const Json& item : d->table->items)
        if (record_text(item, "id") == selected.front()) row = item;
    if (!row) return org_notice(page, "未找到记录，请刷新后再试");
    const DialogShell shell = dialog_shell(page, "更新调解/诉求", "680x480");
    FieldMap fields;
    FormColumns columns(shell.box);
    static const std::pair<const char*, const char*> labels[] = {{"title", "标题"},
                                                                 {"category", "类别"},
                                                                 {"status", "状态(待处理/处理中/已办结)"},
                                                                 {"content", "内容"},
                                                                 {"result", "处理结果"},
                                                                 {"close_date", "办结日期"},
                                                                 {"handler_name", "经办人"},
                                                                 {"remark", "备注"}};
    for (const auto& [key, label] : labels) {
        entry(columns.next(), label, fields, key, FormColumns::kEntryWidth);
        // An entry is created empty, so only values with text need setting.
        if (const std::string v = record_text(*row, key); !v.empty()) fields.at(key).set(v);
    }
    // The command below keeps its own copy of the record, because the table's items may be
    // replaced by a reload while the dialog is open.
    auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "保存", [&page, d, shell, fields, button, row = *row] {
        // Today's date is taken at the press, so a dialog left open past midnight closes the
        // dispute on the right day.
        const auto body = dialog_body(shell, [&] { return dispute_update_body(row, field_texts(fields), today_local()); });
        if (!body) return;
        const std::string id = record_text(row, "id");
        save_from_form(page, shell, *button, [id, body = *body] { return api().put("/api/disputes/" + id, body); },
                       [&page, d](const Json&) {
                           load_disputes(page, d);
                       });
    });
}

// Puts the inputs into the shared state that load_disputes reads. Everyone gets search and
// filters; the buttons for adding and updating appear only for accounts that can write.
void build_disputes_tab(MainPage& page, const Disputes& d, const tk::Widget& parent) {
    const BarAndTable parts =
        bar_and_table(parent,
                      {text_column("id", "编号", 90), text_column("occur_date", "发生日", 90, true),
                       text_column("category", "类别", 90), text_column("status", "状态", 90),
                       text_column("title", "标题", 150), text_column("head_name", "关联户主", 90),
                       text_column("grid_name", "网格", 90), text_column("handler_name", "经办人", 90),
                       text_column("result", "处理结果", 150)},
                      18);
    d->table->tree = parts.tree;
    parts.tree.view().configure({"-selectmode", "browse"});
    d->search = bar_search(parts.bar, 220, "搜索标题/内容/户主");
    page.search_fields["disputes"] = d->search->widget();
    // dispute_params compares these labels as text: the first one means no filter and
    // kOpenDisputes becomes `open`. A label reworded here alone would be sent to the server as a
    // status.
    d->status = bar_choice(parts.bar, {"全部状态", kOpenDisputes, "待处理", "处理中", "已办结"}, 110);
    d->category = bar_choice(parts.bar, {"全部类别", "矛盾调解", "诉求反映", "其他"}, 110);
    parts.bar.add(list_button(parts.bar.widget(), "查询", ListButtonStyle::accent, 70, [&page, d] { load_disputes(page, d); }));
    // Any account but an administrator's is answered its own disputes and its grids' only (mine):
    // the page says so, as the figures that open it count every dispute.
    if (!page.is_admin) parts.bar.add(muted_label(parts.bar.widget(), "仅显示本人登记及所在网格的调解诉求"));
    // Return in the search box does the same as the query button; both read the two choices as
    // they stand at that moment.
    d->search->widget().bind("<Return>", [&page, d](const auto&) { load_disputes(page, d); });
    if (page.can_write) {
        parts.bar.add(list_button(parts.bar.widget(), "登记", ListButtonStyle::dark, 80, [&page, d] { add_dispute_dialog(page, d); }),
                      tk::FlowRow::Side::right);
        parts.bar.add(list_button(parts.bar.widget(), "更新状态", ListButtonStyle::soft, 90,
                                  [&page, d] { edit_dispute_dialog(page, d); }),
                      tk::FlowRow::Side::right);
    }
}

}  // namespace

// Builds no widgets itself: it creates one state object per tab and stores closures that share it,
// which keeps the state alive for as long as the page holds them.
void register_grid_dispute_pages(MainPage& page) {
    auto g = std::make_shared<GridPage>();
    page.builders["grids"] = [&page, g](const tk::Widget& parent) { build_grids_tab(page, g, parent); };
    page.loaders["grids"] = [&page, g] { load_grids(page, g); };
    auto d = std::make_shared<DisputePage>();
    page.builders["disputes"] = [&page, d](const tk::Widget& parent) { build_disputes_tab(page, d, parent); };
    page.loaders["disputes"] = [&page, d] { load_disputes(page, d); };
    // The navigation sets the status (or none) once the page is shown, and built; search and
    // category go back to their defaults.
    page.hooks.stat_filters["disputes"] = [d](const StatFilters& f) {
        // Until the tab is built there are no inputs to set, and the builder creates them with
        // their defaults.
        if (!d->search) return;
        d->search->set("");
        d->status->set(f.status.empty() ? "全部状态" : f.status);
        d->category->set("全部类别");
    };
    // The grids have no status to filter by, so the argument is ignored and the box returns to the
    // state it is built with.
    page.hooks.stat_filters["grids"] = [&page, g](const StatFilters&) {
        if (g->mine) g->mine->set(!page.is_admin);
    };
}

}  // namespace vamor::client
