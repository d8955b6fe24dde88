/*
 * Builds the party page: branches on the left, beside them the roster of the current branch or the
 * awards, and above both a summary line and the status segments. One shared PartyPage is held by
 * the builder, the loader and the statistics hook; its `branch_id` and `roster_status` decide what
 * the roster asks for. Selecting another branch or status updates them and reloads the roster.
 * Saves and deletes reload the summary and the branches, and the finished branch fill loads the
 * roster in turn. The loaders do nothing until the page is built.
 */
#include "client/pages/village_affairs/party_page.hpp"

#include <algorithm>

#include "client/dialogs.hpp"
#include "client/http_client.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/record_bodies.hpp"
#include "client/pages/households_residents/special_pickers.hpp"
#include "client/pages/households_residents/wizard_inputs.hpp"
#include "client/pages/village_affairs/org_page_parts.hpp"
#include "client/pages/village_affairs/party_awards.hpp"
#include "client/pages/village_affairs/party_rules.hpp"
#include "client/shell/action_names.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/tree.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

using State = std::shared_ptr<PartyPage>;
// The one segment that is not a roster status. Its text is compared with the segment control's
// value, so the control must be built from this same constant.
constexpr const char* kAwardsSegment = "优秀评选";
constexpr const char* kDeleteRed = "#8B3A3A";

// False while the awards are in front, which lets branch changes skip a roster request until the
// user returns to a roster.
bool roster_shown(const PartyPage& s) { return s.built() && s.seg->value() != kAwardsSegment; }

// Callers pass no count while an answer is still out, and a number once the rows are known.
void update_roster_title(const PartyPage& s, std::optional<std::size_t> count) {
    if (s.roster_title.exists())
        s.roster_title.configure({"-text", party_roster_title(s.branch_name, s.roster_status, count)});
}

// The record's id becomes the row's id, the link by which a selected row leads back to its JSON
// record.
tk::Row row_with_id(std::vector<std::string> values, const Json& item) {
    return tk::Row{std::move(values), {}, record_text(item, "id")};
}

// Searches the branches of the latest answer, so a branch left out by the current search counts as
// not loaded. Ids are compared as text.
std::optional<Json> loaded_branch(const PartyPage& s, std::int64_t id) {
    for (const Json& b : s.branches->items)
        if (record_text(b, "id") == std::to_string(id)) return b;
    return std::nullopt;
}

// Loads the roster for the current branch, status and search text. With no current branch nothing
// is requested: the table is emptied and the title shows zero.
void load_roster(MainPage& page, const State& s) {
    if (!s->built()) return;
    if (!s->branch_id) {
        ++s->members->load_seq;  // an answer still out is for a branch no longer current
        s->members->items = Json::array();
        s->members->tree->clear();
        return update_roster_title(*s, 0);
    }
    const Params params{{"q", trim(s->member_search->value())}, {"page", "1"}, {"page_size", "200"},
                        {"online", "true"}, {"status", s->roster_status}, {"branch_id", std::to_string(*s->branch_id)}};
    // The title gets its count from the items of this answer, after having been shown without one
    // while the request ran.
    load_table(
        page, s->members, "party_members", "/api/party/members", params,
        [](const Json& m) { return row_with_id(party_member_row(m), m); },
        [s](const Json& items) { update_roster_title(*s, items.size()); });
}

// Makes the table's selected branch current; no selected row clears it.
void branch_selected(MainPage& page, const State& s, bool reload) {
    // The selected row's id must be numeric, since it is parsed as the branch id. A row whose
    // record is not among the loaded branches is treated like no selection.
    const auto selected = s->branches->tree->selection();
    std::optional<std::int64_t> id;
    std::string name;
    if (!selected.empty())
        if (const auto b = loaded_branch(*s, std::stoll(selected.front()))) {
            id = std::stoll(selected.front());
            name = record_text(*b, "name");
        }
    // Compared before the new id is stored. Selecting the current branch again, by hand or by
    // code, therefore causes no second roster request.
    const bool changed = id != s->branch_id;
    s->branch_id = id;
    s->branch_name = name;
    update_roster_title(*s, std::nullopt);
    if (reload && changed && roster_shown(*s)) load_roster(page, s);
}

void load_branches(MainPage& page, const State& s) {
    if (!s->built()) return;
    load_table(
        page, s->branches, "party_members", "/api/party-branches", {{"q", trim(s->branch_search->value())}},
        [](const Json& b) { return row_with_id(party_branch_row(b), b); },
        [&page, s](const Json& items) {
            // The rows go in on a later turn: select once they are there.
            const std::uint64_t seq = s->branches->load_seq;
            // Inserting no rows serves just to queue the callback behind the rows already waiting.
            // The load number is taken now and compared when the callback runs.
            s->branches->tree->insert_rows({}, [&page, s, seq, items] {
                const tk::Widget& view = s->branches->tree->view();
                // A later load owns the table now, or the page has gone with its main page.
                if (seq != s->branches->load_seq || !view.exists()) return;
                if (items.empty()) {
                    s->branch_id.reset();
                } else if (!s->branch_id) {
                    // With no current branch the first one listed is taken, provided its id is an
                    // integer; otherwise the page stays without a branch.
                    s->branch_id = items.front().value("id", Json()).is_number_integer()
                                       ? std::optional<std::int64_t>(items.front()["id"].get<std::int64_t>())
                                       : std::nullopt;
                }
                // A current branch missing from the answer loses its place. With branch 5 current
                // and 3 and 8 listed, the selection is emptied, branch_selected clears
                // `branch_id`, and the roster load below then empties the roster. The next load,
                // finding no current branch, takes 3.
                if (s->branch_id && loaded_branch(*s, *s->branch_id)) {
                    const std::string item = std::to_string(*s->branch_id);
                    view.call({"selection", "set", item});
                    view.call({"see", item});
                } else {
                    view.call({"selection", "set", tk::Obj::list({})});
                }
                // The selection is current now: its event finds nothing changed and loads nothing.
                branch_selected(page, s, false);
                // Loaded even if the branch is unchanged, because a save or delete reaches the
                // roster by this path.
                if (roster_shown(*s)) load_roster(page, s);
            });
        });
}

// Switches the right side between roster and awards and loads what is now in front.
// `roster_status` keeps its last value while the awards are shown.
void seg_changed(MainPage& page, const State& s, const std::string& value) {
    if (!s->built()) return;
    // Both panels are taken out before one is packed, so the two never share the space, whichever
    // was in front before.
    page.rt().call({"pack", "forget", s->roster_panel.path()});
    page.rt().call({"pack", "forget", s->award_panel.path()});
    const auto& statuses = party_roster_statuses();
    if (std::find(statuses.begin(), statuses.end(), value) != statuses.end()) {
        s->roster_status = value;
        s->roster_panel.pack({"-fill", "both", "-expand", 1});
        // The button exists for writers alone, hence the check. For "预备党员" it reads "加入预备党员".
        if (s->add_button.exists()) s->add_button.configure({"-text", "加入" + value});
        update_roster_title(*s, std::nullopt);
        load_roster(page, s);
    } else {
        s->award_panel.pack({"-fill", "both", "-expand", 1});
        load_party_awards(page, s);
        if (s->add_button.exists()) s->add_button.configure({"-text", "加入名单"});
    }
    load_party_summary(page, s);
}

// The roster is not named here because load_branches loads it at its end when it is in view. If
// the awards are in front, the roster waits for the next change of segment.
void reload_all(MainPage& page, const State& s) {
    load_party_summary(page, s);
    load_branches(page, s);
}

void pick_party_member(MainPage& page, const State& s, const std::string& status) {
    // The branch must still be in the loaded list, not merely remembered, since its id and name
    // are about to be written into the new record.
    if (!s->branch_id || !loaded_branch(*s, *s->branch_id)) return org_notice(page, "请先在左侧选择有效的党支部");
    // A copy, so the changed label and the removed fields do not reach the shared tab definition.
    // The definition is expected to exist: the result is used without a check.
    TabDef def = *find_tab_def("party_members");
    def.add_label = "加入" + status;
    // Status and branch are fixed by the overrides below, so the picker does not ask for them as
    // well.
    std::erase_if(def.extra_fields,
                  [](const FieldLabel& f) { return f.first == "party_status" || f.first == "party_branch"; });
    const Json overrides{{"party_status", status}, {"party_branch", s->branch_name}, {"party_branch_id", *s->branch_id}};
    // The picker can finish after the page has gone. The life token is captured beside the page
    // reference and tested before that reference is used.
    pick_resident_special(page, def, overrides, [&page, life = page.life(), s] {
        if (life.alive()) reload_all(page, s);
    });
}

void add_to_current_list(MainPage& page, const State& s) {
    // The awards segment has no status to add to, so the page first switches to the full members.
    // seg_changed also sets `roster_status`, which the picker call below passes on.
    if (s->seg->value() == kAwardsSegment) {
        s->seg->set("正式党员");
        seg_changed(page, s, "正式党员");
    }
    if (!s->branch_id) return org_notice(page, "请先在左侧选择党支部，再添加人员");
    pick_party_member(page, s, s->roster_status);
}

// Opens a small dialog that moves the selected member to another status. The member's record is
// copied into the handler, so a reload of the roster while the dialog is open does not change whom
// the save concerns.
void convert_member(MainPage& page, const State& s) {
    const auto member = selected_party_record(page, *s->members, "请先选择人员");
    if (!member) return;
    const std::string name = record_text(*member, "name");
    std::string current = trim(record_text(*member, "party_status"));
    // A record without a status is taken to have that of the roster it was listed in.
    if (current.empty()) current = s->roster_status;
    const DialogShell shell = dialog_shell(page, "转换状态 · " + name, "420x280");
    note_line(shell.box, "当前：" + current, "ink", 12);
    FieldMap fields;
    const std::vector<std::string> order{"入党积极分子", "预备党员", "正式党员"};
    // The list starts on the member's present status, or on "正式党员" if that status is not one of
    // the three offered.
    choice(shell.box, "转为", fields, "party_status", order,
           std::find(order.begin(), order.end(), current) != order.end() ? current : "正式党员", 300);
    auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "确认转换", [&page, s, shell, fields, member = *member, button] {
        const std::string status = field_text(fields, "party_status");
        const std::string id = record_text(member, "id");
        // The body is built from the whole member record plus the new status, then moved to the
        // worker as a value; no widget is read on the worker.
        const Json body = party_conversion_body(member, status);
        save_from_form(page, shell, *button, [id, body] { return api().put("/api/party_members/" + id, body); },
                       [&page, s, status](const Json&) {
                           reload_all(page, s);
                           page_message(page, "完成", "已转为「" + status + "」");
                       });
    });
}

// One form for adding and editing: a null record means a new branch, an object the one to edit.
void branch_form(MainPage& page, const State& s, const Json& record) {
    const bool editing = record.is_object();
    const DialogShell shell = dialog_shell(page, editing ? "编辑党支部" : "新增党支部", "680x420");
    FieldMap fields;
    FormColumns columns(shell.box);
    static const std::pair<const char*, const char*> labels[] = {{"name", "支部名称"},      {"code", "编号"},
                                                                 {"secretary_name", "书记"}, {"phone", "电话"},
                                                                 {"address", "地址"},        {"remark", "备注"}};
    for (const auto& [key, label] : labels) {
        entry(columns.next(), label, fields, key, FormColumns::kEntryWidth);
        // Empty values are skipped, so a new branch starts with blank boxes.
        if (const std::string v = record_text(record, key); !v.empty()) fields.at(key).set(v);
    }
    auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "保存", [&page, s, shell, fields, record, button] {
        Json body;
        try {
            // A refused input shows its reason as a note over the form, which stays open with what
            // was typed; no request is sent.
            body = party_branch_body(field_texts(fields), record);
        } catch (const FormError& e) {
            return org_notice(page, e.what(), shell.window);
        }
        // The id decides the request: empty posts a new branch, otherwise that branch is updated
        // by a put.
        const std::string id = record_text(record, "id");
        save_from_form(
            page, shell, *button,
            [id, body] { return id.empty() ? api().post("/api/party-branches", body) : api().put("/api/party-branches/" + id, body); },
            [&page, s, adding = id.empty()](const Json& answer) {
                // A branch just added becomes the current one: selected, in view, its roster shown.
                if (adding && id_of(answer)) s->branch_id = id_of(answer);
                reload_all(page, s);
            });
    });
}

void edit_branch(MainPage& page, const State& s) {
    // The form gets a copy of the loaded record, so it works on the values as they were when it
    // opened.
    if (const auto b = selected_party_record(page, *s->branches, "请先选择支部")) branch_form(page, s, *b);
}

// Deleting the current branch leaves the page without one: the reload no longer finds its id,
// clears the selection and empties the roster.
void delete_branch(MainPage& page, const State& s) {
    const auto b = selected_party_record(page, *s->branches, "请先选择支部");
    if (!b) return;
    const std::string id = record_text(*b, "id");
    std::string name = record_text(*b, "name");
    // A branch without a name is named by its id in the question.
    if (name.empty()) name = id;
    if (!tk::ask_to_destroy(page.rt(), {.title = "确认", .text = "删除党支部「" + name + "」？",
                                        .icon = "question", .parent = {}}))
        return;
    send_from_page(page, [id] { return api().del("/api/party-branches/" + id); },
                   [&page, s](const Json&) { reload_all(page, s); });
}

// Edits the selected member. The branch is chosen from the loaded list through a hand-built combo
// box, while the other values are plain entries made in a loop.
void edit_member(MainPage& page, const State& s) {
    const auto member = selected_party_record(page, *s->members, "请先选择党员");
    if (!member) return;
    const DialogShell shell = dialog_shell(page, "编辑 · " + record_text(*member, "name"), "680x520");
    FieldMap fields;
    FormColumns columns(shell.box);
    std::vector<std::string> names = party_branch_names(s->branches->items);
    const std::string preset = member_branch_preset(*member, s->branches->items, s->branch_name);
    // If no branches are loaded, the member's own branch is still offered, so the box has a value
    // to show and keep.
    if (names.empty() && !preset.empty()) names.push_back(preset);
    const tk::Widget branch_cell = columns.next();
    field_label(branch_cell, "党支部");
    const tk::Widget holder = tk::min_box(branch_cell, FormColumns::kEntryWidth, 34);
    holder.pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({4, 0})});
    const tk::ComboBox branch(holder, names, true, 1);
    // Without a preset the first branch is chosen, so the box is blank just when there is no name
    // at all.
    branch.set(preset.empty() && !names.empty() ? names.front() : preset);
    tk::fill_box(holder, branch.widget(), branch.text_need());
    // Entered by hand under the usual key, so that field_text reads the combo box like the entries
    // that `entry` registers itself.
    fields["party_branch"] = Field{branch.widget()};
    static const std::pair<const char*, const char*> labels[] = {
        {"party_status", "状态(正式党员/预备党员/入党积极分子)"},
        {"join_date", "入党日期(YYYY-MM-DD)"},
        {"duty", "党内职务"},
        {"introducer", "介绍人"},
        {"address", "地址"},
        {"remark", "备注"}};
    for (const auto& [key, label] : labels) {
        entry(columns.next(), label, fields, key, FormColumns::kEntryWidth);
        if (const std::string v = record_text(*member, key); !v.empty()) fields.at(key).set(v);
    }
    auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "保存", [&page, s, shell, fields, member = *member, button] {
        // The chosen name is passed together with the branches loaded at the time of the click,
        // not those of the moment the dialog opened.
        const auto body = dialog_body(shell, [&] {
            return party_member_edit_body(member, field_texts(fields), field_text(fields, "party_branch"), s->branches->items);
        });
        if (!body) return;
        const std::string id = record_text(member, "id");
        save_from_form(page, shell, *button, [id, body = *body] { return api().put("/api/party_members/" + id, body); },
                       [&page, s](const Json&) {
                           reload_all(page, s);
                       });
    });
}

// Asks first, then deletes by id. The full reload afterwards also refreshes the member counts in
// the branch table.
void delete_member(MainPage& page, const State& s) {
    const auto member = selected_party_record(page, *s->members, "请先选择记录");
    if (!member) return;
    const std::string id = record_text(*member, "id");
    std::string name = record_text(*member, "name");
    if (name.empty()) name = id;
    if (!tk::ask_to_destroy(page.rt(), {.title = "确认", .text = "删除「" + name + "」的党员档案？",
                                        .icon = "question", .parent = {}}))
        return;
    send_from_page(page, [id] { return api().del("/api/party_members/" + id); },
                   [&page, s](const Json&) { reload_all(page, s); });
}

// Takes its background from the parent, so the label blends in with whatever bar or frame it is
// put on; placing it is left to the caller.
tk::Widget bar_label(const tk::Widget& parent, const std::string& text, const std::string& fg, int size,
                     const std::string& weight = "normal") {
    return tk::create(parent, "label",
                      {"-text", text, "-font", parent.rt().font(font(size, weight)), "-foreground", color(fg),
                       "-background", parent.cget("-background"), "-anchor", "w"});
}

tk::Widget danger_button(const tk::Widget& parent, const std::string& text, std::function<void()> fn) {
    return list_button(parent, text, ListButtonStyle::danger, 64, std::move(fn));
}

// Builds the branch column: search, table and, for writers, the editing buttons. The table is
// created here inside the shared state, and load_branches depends on it.
void build_left(MainPage& page, const State& s, const tk::Widget& left) {
    bar_label(left, "党支部", "ink", 13, "bold").pack({"-anchor", "w", "-pady", tk::Obj::list({0, 6})});
    const tk::FlowRow search_row(left, 6, 6);
    search_row.widget().pack({"-fill", "x"});
    const tk::Widget box = tk::min_box(search_row.widget(), 160, 36);
    s->branch_search.emplace(box, "搜索支部", 1);
    tk::fill_box(box, s->branch_search->widget(), s->branch_search->text_need());
    search_row.add(box);
    search_row.add(list_button(search_row.widget(), "查", ListButtonStyle::accent, 48, [&page, s] { load_branches(page, s); }));
    s->branch_search->widget().bind("<Return>", [&page, s](const auto&) { load_branches(page, s); });
    if (page.can_write) {
        // Packed at the bottom before the table is. Tk's packer hands out space in packing order,
        // so in a low window the table shrinks and the buttons keep their place.
        const tk::FlowRow buttons(left, 6, 6);
        buttons.widget().pack({"-side", "bottom", "-fill", "x", "-pady", tk::Obj::list({8, 0})});
        buttons.add(list_button(buttons.widget(), "新增", ListButtonStyle::dark, 56, [&page, s] { branch_form(page, s, nullptr); }));
        buttons.add(list_button(buttons.widget(), "编辑", ListButtonStyle::soft, 56, [&page, s] { edit_branch(page, s); }));
        buttons.add(danger_button(buttons.widget(), "删除", [&page, s] { delete_branch(page, s); }));
    }
    s->branches->tree.emplace(left,
                              std::vector<tk::Column>{{"name", "支部", 110, "w", 110, true},
                                                      {"full_count", "正式", 44, "center", 36, false},
                                                      {"probation_count", "预备", 44, "center", 36, false},
                                                      {"activist_count", "积极", 44, "center", 36, false}},
                              16);
    // One row at most can be selected, and branch_selected reads just the first.
    s->branches->tree->view().configure({"-selectmode", "browse"});
    s->branches->tree->widget().pack({"-fill", "both", "-expand", 1, "-pady", tk::Obj::list({8, 0})});
    // A refill empties the table first, which Tk reports as a change of selection: the branch stays
    // current until the refill itself settles it.
    s->branches->tree->view().bind("<<TreeviewSelect>>", [&page, s](const auto&) {
        // Without this test the emptying at the start of a refill would clear `branch_id`, and the
        // branch could not be selected again afterwards.
        if (!s->branches->tree->filling()) branch_selected(page, s, true);
    });
}

// Builds the roster's bar and table. The title, the search box and the table are stored in the
// shared state, where the loader reads the search text and writes the title and the rows.
void build_roster_panel(MainPage& page, const State& s, const tk::Widget& panel) {
    const tk::FlowRow bar(panel);
    bar.widget().pack({"-fill", "x", "-pady", tk::Obj::list({0, 8})});
    s->roster_title = bar_label(bar.widget(), "请选择左侧党支部", "ink", 13, "bold");
    bar.add(s->roster_title);
    const tk::Widget box = tk::min_box(bar.widget(), 160, 36);
    s->member_search.emplace(box, "姓名/身份证", 1);
    // Makes the box known to the main page under this page's kind.
    page.search_fields["party_members"] = s->member_search->widget();
    tk::fill_box(box, s->member_search->widget(), s->member_search->text_need());
    bar.add(box);
    bar.add(list_button(bar.widget(), "查询", ListButtonStyle::accent, 64, [&page, s] { load_roster(page, s); }));
    s->member_search->widget().bind("<Return>", [&page, s](const auto&) { load_roster(page, s); });
    if (page.can_write) {
        // Editing, deleting, awards and conversion act on the selected roster row, and are offered
        // to writers alone.
        bar.add(list_button(bar.widget(), "编辑", ListButtonStyle::soft, 64, [&page, s] { edit_member(page, s); }),
                tk::FlowRow::Side::right);
        bar.add(danger_button(bar.widget(), "删除", [&page, s] { delete_member(page, s); }), tk::FlowRow::Side::right);
        bar.add(list_button(bar.widget(), "登记优秀", ListButtonStyle::soft, 80,
                            [&page, s] { add_party_award_from_member(page, s); }),
                tk::FlowRow::Side::right);
        bar.add(list_button(bar.widget(), "转为…", ListButtonStyle::accent, 72, [&page, s] { convert_member(page, s); }),
                tk::FlowRow::Side::right);
    }
    s->members->tree.emplace(panel,
                             std::vector<tk::Column>{{"id", "编号", 80, "w", 48, false},
                                                     {"name", "姓名", 110, "w", 80, true},
                                                     {"id_card", "身份证", 110, "w", 110, true, true},
                                                     {"phone", "手机", 80, "w", 80, false, true},
                                                     {"join_date", "入党日期", 80, "w", 80, false, true},
                                                     {"duty", "职务", 80, "w", 60, true},
                                                     {"introducer", "介绍人", 80, "w", 60, true}},
                             16);
    // A single selection keeps those buttons' target unambiguous.
    s->members->tree->view().configure({"-selectmode", "browse"});
    s->members->tree->widget().pack({"-fill", "both", "-expand", 1});
}

// Lays out the page as three grid rows: the summary with its buttons, the segments, and the split
// of branches and tables. Both right-hand panels are built here, though one is shown, because the
// loaders expect their tables to exist.
void build_party_tab(MainPage& page, const State& s, const tk::Widget& parent) {
    tk::Runtime& rt = page.rt();
    rt.call({"grid", "columnconfigure", parent.path(), 0, "-weight", 1});
    const tk::FlowRow top(parent);
    top.widget().grid({"-row", 0, "-column", 0, "-sticky", "ew", "-padx", 16, "-pady", tk::Obj::list({0, 8})});
    s->summary = bar_label(top.widget(), "", "muted", 12);
    top.add(s->summary);
    if (page.can_write) {
        top.add(list_button(top.widget(), "对比导入", ListButtonStyle::soft, 90,
                            [&page] { page.run_action(action::compare_import_kind, "party_members"); }),
                tk::FlowRow::Side::right);
        const tk::Widget add = list_button(top.widget(), "加入名单", ListButtonStyle::dark, 120,
                                           [&page, s] { add_to_current_list(page, s); });
        // list_button returns a box around the button. The inner button is kept, as seg_changed
        // sets its `-text` and that option belongs to the button.
        s->add_button = button_in(add);
        top.add(add, tk::FlowRow::Side::right);
    }
    const tk::Widget seg_row = tk::create(parent, "frame", {"-background", parent.cget("-background")});
    seg_row.grid({"-row", 1, "-column", 0, "-sticky", "w", "-padx", 16, "-pady", tk::Obj::list({0, 8})});
    s->seg.emplace(seg_row, std::vector<std::string>{"正式党员", "预备党员", "入党积极分子", kAwardsSegment},
                   [&page, s](const std::string& v) { seg_changed(page, s, v); });
    s->seg->widget().pack({"-side", "left"});

    const tk::Widget split = tk::create(parent, "frame", {"-background", parent.cget("-background")});
    split.grid({"-row", 2, "-column", 0, "-sticky", "nsew", "-padx", 16, "-pady", tk::Obj::list({0, 12})});
    // The third row alone has a weight, so extra height goes to the tables.
    rt.call({"grid", "rowconfigure", parent.path(), 2, "-weight", 1});
    const tk::Widget left = tk::create(split, "frame", {"-background", parent.cget("-background"), "-width", 248});
    left.grid({"-row", 0, "-column", 0, "-sticky", "nsew", "-padx", tk::Obj::list({0, 12})});
    // With propagation off for both geometry managers, the frame keeps its requested width of 248
    // instead of taking the size of what is inside it.
    rt.call({"grid", "propagate", left.path(), 0});
    rt.call({"pack", "propagate", left.path(), 0});
    // Extra width goes to the roster or awards side, not to the branches.
    rt.call({"grid", "columnconfigure", split.path(), 1, "-weight", 1});
    rt.call({"grid", "rowconfigure", split.path(), 0, "-weight", 1});
    const tk::Widget body = tk::create(split, "frame", {"-background", parent.cget("-background")});
    body.grid({"-row", 0, "-column", 1, "-sticky", "nsew"});
    build_left(page, s, left);
    s->roster_panel = tk::create(body, "frame", {"-background", parent.cget("-background")});
    s->award_panel = tk::create(body, "frame", {"-background", parent.cget("-background")});
    build_roster_panel(page, s, s->roster_panel);
    build_party_award_panel(page, s, s->award_panel);
    // The branches beside the roster or the awards, every column of each in view.
    tk::hold_columns(*s->branches->tree, split, 0, 12);
    tk::hold_columns(*s->members->tree, split, 1, 0);
    tk::hold_columns(*s->awards->tree, split, 1, 0);
    // The awards panel stays unpacked until seg_changed brings it forward.
    s->roster_panel.pack({"-fill", "both", "-expand", 1});
    update_roster_title(*s, std::nullopt);
    // The shell runs the loader right after building: the summary and the roster come from it.
    load_branches(page, s);
}

// The statistic navigation's party step: a branch, then the roster of a status.
void party_step(MainPage& page, const State& s, std::optional<std::int64_t> branch, const std::string& status) {
    // Before the page is built there are no boxes or tables to set, so the step is ignored.
    if (!s->built()) return;
    // The roster of the figure, not of an earlier search.
    const bool searched = !s->member_search->value().empty();
    // Whether a search text was there is noted first: clearing it changes the roster even if
    // branch and status stay the same.
    s->member_search->set("");
    if (branch) {
        // The branch of the figure, which a branch search may have left out of the list.
        const bool branches_searched = !s->branch_search->value().empty();
        s->branch_search->set("");
        // Set before any selection or load. The selection event then finds the branch unchanged
        // and requests nothing, and a branch load finds an id to select.
        s->branch_id = branch;
        const auto b = loaded_branch(*s, *branch);
        // A branch not in the list has no known name yet; the reload below supplies it through
        // branch_selected.
        s->branch_name = b ? record_text(*b, "name") : std::string();
        // A listed branch is just selected and scrolled to. If it is not listed, or a search had
        // narrowed the list, the branches are loaded again with the search box empty.
        if (b && !branches_searched) {
            s->branches->tree->view().call({"selection", "set", std::to_string(*branch)});
            s->branches->tree->view().call({"see", std::to_string(*branch)});
        } else {
            load_branches(page, s);
        }
    }
    const auto& statuses = party_roster_statuses();
    // A known status switches the segment, and seg_changed loads the roster. Otherwise the roster
    // is loaded directly, and just if the branch was given or a search was cleared; with neither,
    // what is shown still holds.
    if (std::find(statuses.begin(), statuses.end(), status) != statuses.end()) {
        s->seg->set(status);
        seg_changed(page, s, status);
    } else if (branch || searched) {
        load_roster(page, s);
    }
}

}  // namespace

tk::Widget button_in(const tk::Widget& box) {
    // Asks Tk for the box's children and takes the first. An empty box makes `at(0)` throw, so
    // this is for boxes that already hold their button.
    return tk::Widget(box.rt(), box.rt().call({"winfo", "children", box.path()}).elements().at(0).text());
}

// Shared by the branch, roster and award tables. It returns a copy of the record behind the
// selected row, which callers can keep while the table reloads.
std::optional<Json> selected_party_record(MainPage& page, const TablePage& table, const std::string& missing) {
    if (!table.tree) return std::nullopt;
    const auto selected = table.tree->selection();
    // Only a missing selection is told to the user; an unbuilt table or an id no longer among the
    // items returns nothing without a note.
    if (selected.empty()) {
        org_notice(page, missing);
        return std::nullopt;
    }
    for (const Json& item : table.items)
        if (record_text(item, "id") == selected.front()) return item;
    return std::nullopt;
}

void load_party_summary(MainPage& page, const State& s) {
    if (!s->built()) return;
    // Each request takes the next number, and an answer counts if its number is still the latest.
    // With requests 4 and 5 both out, the answer to 4 is dropped even if it arrives last.
    const std::uint64_t seq = ++s->summary_seq;
    page.run_async([] { return api().get("/api/party/summary"); }, [s, seq](tk::Result<Json> r) {
        // A failed summary keeps the line as it was.
        if (seq != s->summary_seq || !r.ok() || !s->summary.exists()) return;
        s->summary.configure({"-text", party_summary_line(r.value())});
    });
}

void register_party_page(MainPage& page) {
    // The callbacks registered below share this one state, which lives as long as any of them
    // does.
    auto s = std::make_shared<PartyPage>();
    page.builders["party_members"] = [&page, s](const tk::Widget& parent) {
        build_party_tab(page, s, parent);
        // The register's 加入 picker selects the member it adds in the roster.
        page.record_tables.insert_or_assign("party_members", *s->members->tree);
    };
    page.loaders["party_members"] = [&page, s] {
        if (!s->built()) return;
        load_party_summary(page, s);
        // Replaying the current segment packs the right panel and loads its rows, so a reload
        // keeps the user on the roster or awards last chosen.
        seg_changed(page, s, s->seg->value());
    };
    page.hooks.party_step = [&page, s](std::optional<std::int64_t> branch, const std::string& status) {
        party_step(page, s, branch, status);
    };
}

}  // namespace vamor::client
