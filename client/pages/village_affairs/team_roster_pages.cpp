/*
 * Builds four roster pages that differ in team type, columns and texts, and carries out adding,
 * editing, changing the current state and deleting on them. One TeamPage per roster is shared by
 * its builder, its loader and the dialog callbacks; the builder has to fill in the widgets before
 * a load can do anything. Edit, toggle and delete start from selected_member, and a successful
 * change is followed by load_members, so the table shows what the service then holds. Forms with a
 * grid box keep their save button disabled until the grid request has been answered.
 */
#include "client/pages/village_affairs/team_roster_pages.hpp"

#include <algorithm>
#include <map>
#include <memory>

#include "client/dialogs.hpp"
#include "client/http_client.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/pages/households_residents/record_bodies.hpp"
#include "client/pages/households_residents/wizard_inputs.hpp"
#include "client/pages/village_affairs/org_page_parts.hpp"
#include "client/pages/village_affairs/team_roster_rules.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

// One roster page: each of the four keeps its own search, box, table and last load.
struct TeamPage {
    // `kind` keys the page's builder, loader and search field; `team_type` is sent to the service
    // and chooses the titles, roles and request bodies.
    std::string kind, team_type, title;
    std::vector<std::string> columns;
    // Search, box and tree are empty until the builder has run, because a Tk widget needs its
    // parent.
    std::optional<tk::Entry> search;
    std::optional<tk::CheckBox> current_only;
    std::shared_ptr<TablePage> table = std::make_shared<TablePage>();
};
using Team = std::shared_ptr<TeamPage>;

// Asks for the first 200 members that match the search and the box. No further page is requested,
// so a longer roster has to be narrowed by the search.
void load_members(MainPage& page, const Team& t) {
    // The builder sets the search and the box in the same run, so this one test also covers
    // current_only, which is read below without a check.
    if (!t->search) return;
    const Params params{{"q", trim(t->search->value())},
                        {"current_only", t->current_only->checked() ? "true" : "false"},
                        {"team_type", t->team_type},
                        {"page", "1"},
                        {"page_size", "200"},
                        {"online", "true"}};
    // The answer fills the page it was asked for, whichever page shows when it comes.
    load_table(page, t->table, t->kind, "/api/committee_members", params, [t](const Json& item) {
        // The member's id serves as the row id; selected_member and the selection of a newly added
        // member both rely on that.
        return tk::Row{team_member_row(item, t->columns), {}, record_text(item, "id")};
    });
}

// Finds the record behind the selected row by comparing ids with the items of the last load. It
// returns a copy, so a dialog can keep the record while a reload replaces the items.
std::optional<Json> selected_member(MainPage& page, const Team& t) {
    const auto selected = t->table->tree->selection();
    if (selected.empty()) {
        org_notice(page, "请先选择" + team_title(t->team_type));
        return std::nullopt;
    }
    for (const Json& item : t->table->items)
        if (record_text(item, "id") == selected.front()) return item;
    // A selected row whose id is not among the loaded items ends the action without a notice.
    return std::nullopt;
}

// Names the dialog as parent, so that the message belongs to the form being filled in and not to
// the main window.
void warn_over(const tk::Widget& window, const std::string& text) {
    tk::show_message(window.rt(), {.title = "提示", .text = text, .icon = "warning", .type = "ok", .parent = window.path()});
}

// Registers the box in `fields` under `key`, like the other inputs, and also returns it, since
// fetch_grid_choices has to change its values later. An editable box accepts text outside the
// list; the grid boxes pass false.
tk::ComboBox combo_in(const tk::Widget& box, const std::string& label, const std::vector<std::string>& values,
                      const std::string& preset, FieldMap& fields, const std::string& key, bool editable = true) {
    field_label(box, label);
    const tk::Widget holder = tk::min_box(box, FormColumns::kEntryWidth, 34);
    holder.pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({4, 0})});
    const tk::ComboBox combo(holder, values, editable, 1);
    combo.set(preset);
    tk::fill_box(holder, combo.widget(), combo.text_need());
    fields[key] = Field{combo.widget()};
    return combo;
}

// Fills `combo` with the grid choices when they come and enables `button` then.
void fetch_grid_choices(MainPage& page, const tk::ComboBox& combo, const tk::Widget& button, const Json& item,
                        const std::shared_ptr<std::vector<GridChoice>>& choices) {
    // Until the answer comes `choices` is empty, and a save would look up the grid's id in an
    // empty list.
    button.configure({"-state", "disabled"});
    page.run_async([] { return api().get("/api/grids", {{"mine", "false"}}); },
                   [combo, button, item, choices](tk::Result<Json> r) {
                       // The dialog may have been closed while the request ran; the button stands
                       // for the whole form here.
                       if (!button.exists()) return;
                       // A failed request continues with a null answer, so the button is enabled
                       // again and the rest of the form can still be saved.
                       GridPreset p = member_grid_preset(grid_choices_from(r.ok() ? r.value() : Json()), item);
                       *choices = std::move(p.choices);
                       std::vector<std::string> labels;
                       for (const GridChoice& c : *choices) labels.push_back(c.label);
                       combo.set_values(labels);
                       combo.set(p.preset);
                       // The box was sized for its first value, so it is measured again now that
                       // the real labels are in.
                       tk::widen_box(combo.widget(), combo.text_need());
                       button.configure({"-state", "normal"});
                   });
}

// Adds the fields that the register form and the edit form have in common. The keys are both field
// names and record keys; an empty object, as passed when adding, leaves the inputs blank.
void term_fields(FormColumns& columns, FieldMap& fields, const Json& item) {
    static const std::pair<const char*, const char*> labels[] = {{"term_start", "任期起(YYYY-MM-DD)"},
                                                                 {"term_end", "任期止(YYYY-MM-DD)"},
                                                                 {"address", "地址"},
                                                                 {"remark", "备注"}};
    for (const auto& [key, label] : labels) {
        // entry() has to register the field first, because fields.at(key) throws for a key that
        // isn't there.
        entry(columns.next(), label, fields, key, FormColumns::kEntryWidth);
        if (const std::string v = record_text(item, key); !v.empty()) fields.at(key).set(v);
    }
}

// Adds a member who is picked from the residents: the left side searches and lists them, the right
// side takes the job's fields. The save handler joins the two through the position of the selected
// row in `found`.
void add_from_register(MainPage& page, const Team& t) {
    const bool grid = t->team_type == "grid";
    const DialogShell shell = dialog_shell(page, "添加" + team_title(t->team_type), "1080x620");
    const tk::Widget& box = shell.box;
    note_line(box, grid ? "请先选择户籍居民，再填写职务、分管分工，并可挂到具体网格"
                        : "请先选择户籍居民，再填写职务、分管分工与任期");
    const PickSides sides = pick_sides(box);
    // The search and its button on one line over the list, which takes the height of the fields.
    const tk::Widget search_row = tk::create(sides.left, "frame", {"-background", color("panel")});
    search_row.pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({4, 0})});
    const tk::Widget search_box = tk::min_box(search_row, 300, 34);
    search_box.pack({"-side", "left"});
    const tk::Entry search(search_box, "搜索居民后点查询", 1);
    tk::fill_box(search_box, search.widget(), search.text_need());
    const tk::Tree table(sides.left, {{"label", "可选居民", 400, "w"}}, 4);
    // Limits the list to one selected row, as the save handler reads the first one.
    table.view().configure({"-selectmode", "browse"});
    table.widget().pack({"-anchor", "w", "-fill", "both", "-expand", 1, "-padx", 10, "-pady", tk::Obj::list({8, 0})});
    struct Found {
        std::vector<Json> residents;  // of the last search, in table order
        // Number of the latest search, used to recognise answers that arrive too late.
        unsigned long search_no = 0;
    };
    auto found = std::make_shared<Found>();
    // Runs from the button, the Return key and once at opening. It captures the page's life and
    // tests it before `page` is used.
    const auto run_search = [&page, life = page.life(), window = shell.window, table, search, found] {
        if (!life.alive()) return;
        const unsigned long no = ++found->search_no;
        const Params params{{"q", trim(search.value())}, {"page", "1"}, {"page_size", "50"}, {"online", "true"}};
        page.run_async([params] { return api().get("/api/residents", params); },
                       [window, table, found, no](tk::Result<Json> r) {
                           // If search 2 starts before search 1 is answered, answer 1 carries no =
                           // 1 against search_no = 2 and is dropped, whichever arrives first. An
                           // answer for a closed dialog is dropped as well.
                           if (no != found->search_no || !window.exists()) return;
                           if (!r.ok()) return show_failure(window, zh_err(r.error()), "错误");
                           found->residents.clear();
                           std::vector<tk::Row> rows;
                           for (const Json& p : r.value().value("items", Json::array())) {
                               // Records and rows are added in the same loop and the rows get no
                               // id of their own, so position is the link between them. Skipping
                               // or sorting one side alone would save the wrong resident.
                               found->residents.push_back(p);
                               rows.push_back(tk::Row{{resident_row_label(p)}, {}, {}});
                           }
                           table.clear();
                           table.insert_rows(std::move(rows));
                       });
    };
    list_button(search_row, "查询居民", ListButtonStyle::soft, 100, run_search).pack({"-side", "left", "-padx", tk::Obj::list({8, 0})});
    search.widget().bind("<Return>", [run_search](const auto&) { run_search(); });

    FieldMap fields;
    FormColumns columns(sides.right);
    combo_in(columns.next(), "职务*", team_role_options(t->team_type), team_default_role(t->team_type), fields, "role_title");
    entry(columns.next(), "分管分工", fields, "duty_desc", FormColumns::kEntryWidth);
    // Stays empty for teams other than "grid", which then have no grid field and fetch no grid
    // choices.
    std::optional<tk::ComboBox> grid_box;
    if (grid) grid_box = combo_in(columns.next(), "负责网格", {kNoGrid}, kNoGrid, fields, "grid", false);
    term_fields(columns, fields, Json::object());

    auto grids = std::make_shared<std::vector<GridChoice>>();
    // The click handler needs the button, but primary_btn returns it after taking the handler. The
    // handler therefore captures this shared slot, which the assignment below fills.
    auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "确定添加", [&page, t, shell, table, found, fields, grids, button] {
        const auto selected = table.selection();
        if (selected.empty()) return warn_over(shell.window, "请先选择居民");
        // Tk's index command gives the row's position in the table, which is also its position in
        // found->residents: the third row has index 2.
        const std::size_t index = std::stoul(table.view().call({"index", selected.front()}).text());
        if (index >= found->residents.size()) return warn_over(shell.window, "未找到所选居民");
        // Copied out, so a later search that clears the list can't change the resident being
        // saved.
        const Json resident = found->residents[index];
        const auto rid = resident.value("id", Json());
        // The request body needs a numeric resident id, so a record with a missing or non-integer
        // id stops here.
        if (!rid.is_number_integer()) return warn_over(shell.window, "未找到所选居民");
        const auto body = dialog_body(shell, [&] {
            return team_add_body(t->team_type, rid.get<std::int64_t>(), field_texts(fields),
                                 grid_id_of(*grids, field_text(fields, "grid")));
        });
        // Without a body nothing is sent.
        if (!body) return;
        save_from_form(page, shell, *button, [body = *body] { return api().post("/api/committee_members", body); },
                       [&page, t, name = record_text(resident, "name")](const Json& created) {
                           // The new row comes with the reload, so its selection is requested by
                           // id before load_members starts.
                           t->table->tree->select_when_shown(record_text(created, "id"));
                           load_members(page, t);
                           page_message(page, "完成", "已添加：" + name);
                       });
    });
    // Has to follow the assignment to *button, since it disables that button at once.
    if (grid_box) fetch_grid_choices(page, *grid_box, *button, Json::object(), grids);
    // Fills the list at opening, before the user has searched.
    run_search();
}

// Adds a member without the register: the name is typed by hand and the body is made from the
// field texts alone, with no resident id.
void add_stationed_cadre(MainPage& page, const Team& t) {
    const DialogShell shell = dialog_shell(page, "添加驻村干部", "680x520");
    note_line(shell.box, "驻村干部一般非本村户籍，请直接填写姓名；职务可选辅警等。");
    FieldMap fields;
    FormColumns columns(shell.box);
    constexpr int width = FormColumns::kEntryWidth;
    entry(columns.next(), "姓名*", fields, "name", width);
    choice(columns.next(), "性别", fields, "gender", {"男", "女", "未知"}, "未知", width);
    entry(columns.next(), "手机（选填）", fields, "phone", width);
    combo_in(columns.next(), "职务*", team_role_options("stationed"), "驻村干部", fields, "role_title");
    entry(columns.next(), "分管分工", fields, "duty_desc", width);
    entry(columns.next(), "任期起(YYYY-MM-DD)", fields, "term_start", width);
    entry(columns.next(), "任期止(YYYY-MM-DD)", fields, "term_end", width);
    entry(columns.next(), "单位/住址（选填）", fields, "address", width);
    entry(columns.next(), "备注", fields, "remark", width);
    auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "确定添加", [&page, t, shell, fields, button] {
        Json body;
        try {
            // The body is built before anything is sent. A FormError becomes a warning over the
            // form, and the return leaves the typed values in place for correction.
            body = stationed_add_body(field_texts(fields));
        } catch (const FormError& e) {
            return warn_over(shell.window, e.what());
        }
        save_from_form(page, shell, *button, [body] { return api().post("/api/committee_members", body); },
                       [&page, t, name = body["name"].get<std::string>()](const Json& created) {
                           t->table->tree->select_when_shown(record_text(created, "id"));
                           load_members(page, t);
                           page_message(page, "完成", "已添加驻村干部：" + name);
                       });
    });
}

// Edits the selected member on a copy of the record. The fields offered depend on the team and on
// whether team_outsider counts the member as an outsider, and the same flag goes into
// team_edit_body so that form and body agree.
void edit_member(MainPage& page, const Team& t) {
    const auto item = selected_member(page, t);
    if (!item) return;
    const bool outsider = team_outsider(t->team_type, *item);
    const bool grid = t->team_type == "grid";
    const DialogShell shell = dialog_shell(page, "编辑" + team_title(t->team_type) + " · " + record_text(*item, "name"),
                                           "680x500");
    FieldMap fields;
    FormColumns columns(shell.box);
    constexpr int width = FormColumns::kEntryWidth;
    // Name, gender and phone can be edited for outsiders; for other members these inputs are not
    // created.
    if (outsider) {
        entry(columns.next(), "姓名*", fields, "name", width);
        fields.at("name").set(record_text(*item, "name"));
        std::string gender = record_text(*item, "gender");
        // The choice offers three values, so an empty or different gender is shown as 未知.
        if (gender != "男" && gender != "女") gender = "未知";
        choice(columns.next(), "性别", fields, "gender", {"男", "女", "未知"}, gender, width);
        entry(columns.next(), "手机", fields, "phone", width);
        fields.at("phone").set(record_text(*item, "phone"));
    }
    // List and preset come together from the member's present role, in place of the team's default
    // role used when adding.
    const RoleOptions role = team_role_choice(t->team_type, record_text(*item, "role_title"));
    combo_in(columns.next(), "职务", role.values, role.preset, fields, "role_title");
    entry(columns.next(), "分管分工", fields, "duty_desc", width);
    fields.at("duty_desc").set(record_text(*item, "duty_desc"));
    std::optional<tk::ComboBox> grid_box;
    // Shows "no grid" at first; fetch_grid_choices replaces it with the preset worked out from the
    // member's record.
    if (grid) grid_box = combo_in(columns.next(), "负责网格", {kNoGrid}, kNoGrid, fields, "grid", false);
    term_fields(columns, fields, *item);

    auto grids = std::make_shared<std::vector<GridChoice>>();
    auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "确定保存", [&page, t, shell, fields, grids, button, item = *item, outsider, grid] {
        // Tells two cases apart: no value for teams that have no grid field, and a Json from
        // grid_id_of for the grid team, whatever the box shows.
        const std::optional<Json> grid_id =
            grid ? std::optional<Json>(grid_id_of(*grids, field_text(fields, "grid"))) : std::nullopt;
        const auto body = dialog_body(shell, [&] { return team_edit_body(t->team_type, item, field_texts(fields), outsider, grid_id); });
        if (!body) return;
        const std::string id = record_text(item, "id");
        save_from_form(page, shell, *button, [id, body = *body] { return api().put("/api/committee_members/" + id, body); },
                       [&page, t](const Json&) {
                           load_members(page, t);
                           page_message(page, "完成", "已保存");
                       });
    });
    // Passes the record, unlike the add form, so that the preset follows the member's own grid. It
    // also runs after *button is set, because it disables it.
    if (grid_box) fetch_grid_choices(page, *grid_box, *button, *item, grids);
}

void toggle_current(MainPage& page, const Team& t) {
    const auto item = selected_member(page, t);
    if (!item) return;
    // This is the state to be set, not the present one: a member with is_current true gives false
    // here and the word 卸任, any other gives 复任.
    const bool current = !truthy(item->value("is_current", Json()));
    const std::string word = current ? "复任" : "卸任";
    if (!org_ask(page, "确认", "确定将「" + record_text(*item, "name") + "」设为" + word + "？")) return;
    const Json body = team_toggle_body(t->team_type, *item, current);
    const std::string id = record_text(*item, "id");
    // The reload uses the search and box as they stand, so whether the changed member is still
    // listed follows from the current_only filter.
    send_from_page(page, [id, body] { return api().put("/api/committee_members/" + id, body); },
                   [&page, t](const Json&) { load_members(page, t); });
}

void delete_member(MainPage& page, const Team& t) {
    const auto item = selected_member(page, t);
    if (!item) return;
    // Declining returns before any request is made.
    if (!tk::ask_to_destroy(page.rt(), {.title = "确认删除",
                                        .text = "确定删除" + team_title(t->team_type) + "「" + record_text(*item, "name") + "」？",
                                        .icon = "question", .parent = {}}))
        return;
    // The id is copied into the request, which therefore reads nothing from the page or the table
    // while it runs.
    const std::string id = record_text(*item, "id");
    send_from_page(page, [id] { return api().del("/api/committee_members/" + id); },
                   [&page, t](const Json&) { load_members(page, t); });
}

void add_member(MainPage& page, const Team& t) {
    // Stationed cadres are typed in by hand; the other teams pick a person from the register.
    if (t->team_type == "stationed") return add_stationed_cadre(page, t);
    add_from_register(page, t);
}

// Chooses a column's width and behaviour from its key. The last column stretches whatever its key,
// so a roster without any of the stretching columns still fills its width. For example, phone gets
// 88, no stretching unless last, and fits_values; id_card gets 120 with the same two settings.
tk::Column roster_column(const std::string& key, bool last) {
    static const std::vector<std::string> wide{"name", "role_title", "duty_desc", "grid_name", "id_card", "address"};
    static const std::vector<std::string> stretching{"name", "role_title", "duty_desc", "grid_name", "address"};
    const bool is_wide = std::find(wide.begin(), wide.end(), key) != wide.end();
    const bool stretch = last || std::find(stretching.begin(), stretching.end(), key) != stretching.end();
    const bool numbers = key == "id_card" || key == "phone" || key == "term_start" || key == "term_end";
    return {.key = key, .heading = team_column_heading(key), .width = is_wide ? 120 : 88, .anchor = "w",
            .min_width = 48, .stretch = stretch, .fits_values = numbers};
}

// Lays out the filter bar, the optional hint and the table, and stores the widgets in `t`, where
// the loader and the actions find them. A further run replaces them while `t` and its TablePage
// stay the same objects.
void build_team_roster_tab(MainPage& page, const Team& t, const tk::Widget& parent, const std::string& hint,
                           const std::string& add_label) {
    const tk::FlowRow bar(parent);
    grid_list_bar(bar.widget(), 0);
    t->search = bar_search(bar, 200, "姓名/身份证/职务");
    page.search_fields[t->kind] = t->search->widget();
    // Starts ticked, so the first load asks for current members; each change of the box loads the
    // list again.
    t->current_only.emplace(bar.widget(), "仅看在任", true, [&page, t](bool) { load_members(page, t); }, "panel");
    bar.add(t->current_only->widget());
    bar.add(list_button(bar.widget(), "查询", ListButtonStyle::accent, 70, [&page, t] { load_members(page, t); }));
    t->search->widget().bind("<Return>", [&page, t](const auto&) { load_members(page, t); });
    if (page.can_write) {
        bar.add(list_button(bar.widget(), add_label, ListButtonStyle::dark, 120, [&page, t] { add_member(page, t); }),
                tk::FlowRow::Side::right);
        bar.add(list_button(bar.widget(), "编辑", ListButtonStyle::soft, 64, [&page, t] { edit_member(page, t); }),
                tk::FlowRow::Side::right);
        bar.add(list_button(bar.widget(), "卸任/复任", ListButtonStyle::soft, 90, [&page, t] { toggle_current(page, t); }),
                tk::FlowRow::Side::right);
        bar.add(list_button(bar.widget(), "删除", ListButtonStyle::danger, 64, [&page, t] { delete_member(page, t); }),
                tk::FlowRow::Side::right);
    }
    // The bar has grid row 0. A hint takes row 1 and moves the table to row 2; without one the
    // table is in row 1.
    int row = 1;
    if (!hint.empty()) {
        const tk::Widget h = muted_label(parent, hint, 11);
        grid_list_bar(h, row++);
        tk::wrap_to_width(h);
    }
    std::vector<tk::Column> columns;
    for (std::size_t i = 0; i < t->columns.size(); ++i) columns.push_back(roster_column(t->columns[i], i + 1 == t->columns.size()));
    const tk::Tree tree(parent, columns, 16);
    // One row at a time can be selected, which is what selected_member expects when it reads the
    // first entry.
    tree.view().configure({"-selectmode", "browse"});
    grid_list_table(tree.widget(), row);
    tree.on_double_click([&page, t](const std::string&) { edit_member(page, t); });
    t->table->tree = tree;
}

}  // namespace

// Makes a TeamPage for each of the four kinds and registers its builder and loader. Values come
// from the kind's tab definition; a missing definition or an empty value falls back to the
// defaults here.
void register_team_roster_pages(MainPage& page) {
    // Shared with the loaders, which run after this function has returned. The key is the team
    // type, so two kinds with the same type would share the entry registered last.
    auto teams = std::make_shared<std::map<std::string, Team>>();
    static const std::pair<const char*, const char*> kinds[] = {
        {"committee_members", "committee"}, {"stationed_cadres", "stationed"}, {"finance_team", "finance"},
        {"grid_workers", "grid"}};
    for (const auto& [kind, fallback_team] : kinds) {
        const TabDef* def = find_tab_def(kind);
        auto t = std::make_shared<TeamPage>();
        t->kind = kind;
        t->team_type = def && !def->team_type.empty() ? def->team_type : fallback_team;
        t->title = def && !def->title.empty() ? def->title : "成员";
        // The fallback order is also the display order, and its last entry, address, becomes the
        // stretching last column.
        t->columns = def && !def->columns.empty()
                         ? def->columns
                         : std::vector<std::string>{"id", "name", "id_card", "phone", "role_title", "duty_desc",
                                                    "term_start", "term_end", "is_current_label", "address"};
        const std::string add_label = def && !def->add_label.empty() ? def->add_label : "添加" + t->title;
        const std::string hint = def ? def->hint : std::string();
        (*teams)[t->team_type] = t;
        page.builders[kind] = [&page, t, hint, add_label](const tk::Widget& parent) {
            build_team_roster_tab(page, t, parent, hint, add_label);
        };
        // The shell has set load_team_type to the kind's team before it runs the loader.
        page.loaders[kind] = [&page, teams] {
            // The page is found by load_team_type and not by the kind the loader was registered
            // for: "finance" loads the roster stored under that type, an empty value means
            // "committee", and an unknown type loads nothing.
            const auto it = teams->find(page.load_team_type.empty() ? "committee" : page.load_team_type);
            if (it != teams->end()) load_members(page, it->second);
        };
    }
}

}  // namespace vamor::client
