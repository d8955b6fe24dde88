/*
 * Drives the dialogs and toolbar commands that create, edit, delete and list village groups, pick
 * a group's leader and file a household under a group. A command takes the selected row, looks its
 * record up in page.last_items, and opens a dialog or sends a request. Lookups and the deletion go
 * through run_async, whose second function gets the result and touches the widgets; the two forms
 * send theirs through save_from_form. Save and search commands ask page.life() first, and answers
 * that fill a dialog check that its window still exists. Changes to groups end in reload_groups.
 */
#include "client/pages/households_residents/village_group_pages.hpp"

#include <map>
#include <memory>

#include "client/http_client.hpp"
#include "client/list_page/list_page.hpp"
#include "client/list_page/list_page_filters.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/dossier_model.hpp"
#include "client/pages/households_residents/household_windows.hpp"
#include "client/pages/households_residents/village_group_rules.hpp"
#include "client/shell/action_names.hpp"
#include "client/shell/main_page.hpp"
#include "client/shell/working_note.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

void notice(MainPage& page, const std::string& text) {
    tk::show_message(page.rt(), {.title = "提示", .text = text, .icon = "info", .type = "ok", .parent = {}});
}

// Packs the label itself, so the caller has only to create it. The background is read from the
// parent, which lets the hint sit on a card of another colour.
tk::Widget hint_label(const tk::Widget& parent, const std::string& text, const std::string& fg = "muted") {
    tk::Widget l = tk::create(parent, "label",
                              {"-text", text, "-font", parent.rt().font(font(12)), "-foreground", color(fg),
                               "-background", parent.cget("-background"), "-anchor", "w", "-justify", "left"});
    l.pack({"-anchor", "w", "-fill", "x", "-padx", 10, "-pady", tk::Obj::list({8, 4})});
    tk::wrap_to_width(l);
    return l;
}

// The groups' list (with the group just added selected, when `created` is one) and the group filters.
void reload_groups(MainPage& page, const Json& created = {}) {
    // Only the answer to a POST arrives here as `created`; an edit and a deletion pass an empty
    // Json, as neither has a new record to select.
    load_list_with_new(page, "groups", created);
    // A group added, renamed or deleted changes the filter's choices too, which would otherwise
    // keep the old names.
    refresh_group_filter_options(page);
}

// The selected row of the groups page; "提示" without one.
std::optional<std::string> selected_group(MainPage& page) {
    const auto ids = selected_record_ids(page, "groups");
    if (ids.empty()) {
        notice(page, "请先选择村民小组");
        return std::nullopt;
    }
    // With several rows selected, the first one counts.
    return ids.front();
}

// Searches the items last stored for the groups list and sends no request; nullopt when nothing is
// stored yet or the id is not among them. find() keeps the question from creating an empty entry,
// as operator[] would.
std::optional<Json> last_group(MainPage& page, const std::string& id) {
    const auto it = page.last_items.find("groups");
    return it == page.last_items.end() ? std::nullopt : record_with_id(it->second, id);
}

}  // namespace

void register_village_group_pages(MainPage& page) {
    // The actions hold the page by reference, so it has to outlive them. Each reads the selection
    // when it runs, not when it is installed.
    page.install_action(action::edit_group_selected, [&page](const std::string&) { edit_group_selected(page); });
    page.install_action(action::delete_group_selected, [&page](const std::string&) { delete_group_selected(page); });
    page.install_action(action::open_group_households, [&page](const std::string&) { open_group_households(page); });
    page.install_action(action::set_household_group_selected,
                        [&page](const std::string&) { set_household_group_selected(page); });
}

// One form serves both cases, and the id decides: with one the save is a PUT to that group,
// without one a POST, even if other fields of `edit_item` are filled.
GroupFormView group_form(MainPage& page, const Json& edit_item) {
    const auto id = id_of(edit_item);
    GroupFormView v;
    v.shell = dialog_shell(page, id ? "编辑村民小组" : "新增村民小组", "680x420");
    const tk::Widget& box = v.shell.box;
    FormColumns columns(box);
    // Each key is at once the field of the record, the name in v.fields and the key that
    // group_body reads. A key changed here alone would reach the server as an empty text, without
    // an error for the optional ones.
    static const std::pair<const char*, const char*> labels[] = {
        {"name", "小组名称*"},
        {"code", "小组编号"},
        {"leader_name", "组长姓名（可手改，也可从户籍选户带入）"},
        {"phone", "联系电话"},
        {"sort_order", "排序(数字越小越靠前)"},
        {"remark", "备注"},
    };
    for (const auto& [key, label] : labels) {
        entry(columns.next(), label, v.fields, key, FormColumns::kEntryWidth);
        // entry() has to run first: it puts the field into v.fields, and at() throws for a key
        // that is not there.
        if (const std::string value = record_text(edit_item, key); !value.empty()) v.fields.at(key).set(value);
    }
    // The command keeps its own copy of the leader Field, which still stands for the same entry;
    // that is how the picker's choice shows up in this form.
    v.pick_leader = list_button(box, "从户籍选户填入组长", ListButtonStyle::soft, 180,
                                [&page, leader = v.fields.at("leader_name")] { leader_picker(page, leader); });
    v.pick_leader.pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({12, 4})});

    // The button is made by the call that takes its command: the command finds it here.
    const auto save = std::make_shared<tk::Widget>();
    // `v` is a local that is returned, so the command copies what it needs from it. The page is
    // only referenced, hence the question to `life` before anything else.
    v.save = primary_btn(v.shell.card, "保存", [&page, life = page.life(), shell = v.shell, fields = v.fields, id, save] {
        if (!life.alive()) return;
        Json body;
        // group_body throws for an empty name or a 排序 that is no whole number. Caught here, the
        // message appears over the form, no request goes out and the typed texts stay.
        try {
            body = group_body(field_texts(fields));
        } catch (const std::exception& e) {
            return show_failure(shell.window, zh_err(e.what()));
        }
        save_from_form(
            page, shell, *save,
            [body, id] {
                if (!id) return api().post("/api/groups", body);
                // The answer to a PUT is dropped and an empty Json returned, so that reload_groups
                // does not take the edited group for a new one.
                api().put("/api/groups/" + std::to_string(*id), body);
                return Json();
            },
            [&page](const Json& answer) { reload_groups(page, answer); });
    });
    *save = v.save;
    return v;
}

// Table rows and state->records run in the same order: one search answer fills both, and the
// button turns the selected row's index into a position in the records. Code that reorders or
// removes rows must do the same to the records.
LeaderPickerView leader_picker(MainPage& page, const Field& leader) {
    DialogShell shell = dialog_shell(page, "选择户籍户 → 填入组长", "560x520");
    const tk::Widget& box = shell.box;
    hint_label(box, "搜索后选择一户，将把户主姓名写入「组长」");
    // The search and 查询 on one line over the rows, all in sight as the picker opens.
    const tk::Widget search_row = tk::create(box, "frame", {"-background", box.cget("-background")});
    search_row.pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({4, 0})});
    const tk::Widget search_box = tk::min_box(search_row, 380, 34);
    search_box.pack({"-side", "left"});
    const tk::Entry search(search_box, "户号 / 户主 / 地址", 1);
    tk::fill_box(search_box, search.widget(), search.text_need());
    const tk::Widget query_slot = tk::create(search_row, "frame", {"-background", box.cget("-background")});
    query_slot.pack({"-side", "left", "-padx", tk::Obj::list({8, 0})});
    const tk::Tree table(box, {{"label", "户籍户", 480, "w"}}, 8);
    // Browse mode allows one selected row at a time, so selected.front() below is the whole
    // choice.
    table.view().configure({"-selectmode", "browse"});
    table.widget().pack({"-anchor", "w", "-fill", "x", "-padx", 10, "-pady", tk::Obj::list({8, 0})});

    // The households of the last search, in table order; an answer to an older search is dropped.
    struct State {
        std::vector<Json> records;
        unsigned long search_no = 0;
    };
    // Shared, because the search and button commands go on using it after this function has
    // returned.
    auto state = std::make_shared<State>();
    const auto run_search = [&page, life = page.life(), window = shell.window, table, search, state] {
        if (!life.alive()) return;
        // Each search takes the next number. If search 1 is slow and search 2 starts meanwhile,
        // search_no is 2, and the answer carrying 1 is dropped even when it arrives last.
        const unsigned long no = ++state->search_no;
        // The entry is read here, before run_async, so that the worker gets plain texts and
        // touches no widget. One page of 50 is requested; a household beyond it is found by
        // narrowing the search.
        const Params params{{"q", trim(search.value())}, {"page", "1"}, {"page_size", "50"}, {"online", "true"}};
        page.run_async([params] { return api().get("/api/households", params); },
                       [window, table, state, no](tk::Result<Json> r) {
                           if (no != state->search_no || !window.exists()) return;
                           // A failed search returns before anything is cleared: the rows and
                           // records of the last good one stay and can still be used.
                           if (!r.ok()) return show_failure(window, zh_err(r.error()), "错误");
                           state->records.clear();
                           std::vector<tk::Row> rows;
                           for (const Json& h : r.value().value("items", Json::array())) {
                               state->records.push_back(h);
                               rows.push_back(tk::Row{{leader_pick_label(h)}, {}, {}});
                           }
                           table.clear();
                           table.insert_rows(std::move(rows));
                       });
    };
    const tk::Widget query = list_button(query_slot, "查询", ListButtonStyle::soft, 80, run_search);
    query.pack({"-side", "left"});
    search.widget().bind("<Return>", [run_search](const std::vector<std::string>&) { run_search(); });
    const tk::Widget use = primary_btn(shell.card, "用此户户主作为组长", [shell, table, state, leader] {
        const auto selected = table.selection();
        if (selected.empty())
            return tk::show_message(shell.window.rt(), {.title = "提示", .text = "请先选择一户", .icon = "info",
                                                        .type = "ok", .parent = shell.window.path()}),
                   void();
        // Tk's `index` gives a row's position among its siblings, counted from 0, which matches
        // the position in the records.
        const std::size_t index = std::stoul(table.view().call({"index", selected.front()}).text());
        // Only the text in the form's leader field changes; nothing is sent until the group form
        // itself is saved. An index past the records leaves the field as it was.
        if (index < state->records.size()) leader.set(trim(record_text(state->records[index], "head_name")));
        shell.close();
    });
    run_search();
    return {shell, search, table, query, use};
}

void edit_group_selected(MainPage& page) {
    const auto id = selected_group(page);
    if (!id) return;
    const auto record = last_group(page, *id);
    // The form is preset from the whole record, so unlike the deletion it cannot go on with the id
    // alone.
    if (!record) return notice(page, "未找到村民小组数据，请先刷新");
    group_form(page, *record);
}

void delete_group_selected(MainPage& page) {
    const auto id = selected_group(page);
    if (!id) return;
    const auto record = last_group(page, *id);
    // The request needs only the id, so a missing record does not stop the deletion; the question
    // then shows the id in place of the name.
    const std::string name = record ? record_text(*record, "name") : *id;
    if (!tk::ask_to_destroy(page.rt(), {.title = "确认",
                                        .text = "删除村民小组「" + name + "」？\n（仍有户籍户挂靠时不可删）",
                                        .icon = "question",
                                        .parent = {}}))
        return;
    auto finished = show_working(page.widget(), "正在删除村民小组…");
    page.run_async([id = *id] { return api().del("/api/groups/" + id); }, [&page, finished](tk::Result<Json> r) {
        // Called before the result is looked at, so that the working note ends after a failure as
        // well.
        finished();
        if (!r.ok()) return show_failure(page.widget(), zh_err(r.error()));
        reload_groups(page);
    });
}

void open_group_households(MainPage& page) {
    const auto ids = selected_record_ids(page, "groups");
    // Returns without a message when no row is selected, which is why selected_group, with its
    // notice, is not used here.
    if (ids.empty()) return;
    const std::string id = ids.front();
    const auto record = last_group(page, id);
    const std::string name = record ? record_text(*record, "name") : std::string();
    page.run_async([id] { return api().get("/api/groups/" + id + "/households", {{"page_size", "200"}}); },
                   [&page, id, name](tk::Result<Json> r) {
                       if (!r.ok()) return show_failure(page.widget(), zh_err(r.error()), "错误");
                       const Json& answer = r.value();
                       const Json items = answer.value("items", Json::array());
                       // The count of rows received is the fallback for an answer without a
                       // whole-number `total`. If a group has 350 households and 200 arrive, the
                       // title says 350 over 200 rows; without `total` it would say 200.
                       std::int64_t total = static_cast<std::int64_t>(items.size());
                       if (answer.contains("total") && answer["total"].is_number_integer())
                           total = answer["total"].get<std::int64_t>();
                       const DialogShell shell =
                           dialog_shell(page, group_households_title(name, id, total), "720x480");
                       if (items.empty()) return void(hint_label(shell.box, "暂无户籍户归属该村民小组"));
                       for (const Json& h : items) {
                           const tk::Widget row = tk::create(shell.box, "frame", {"-background", color("stat")});
                           row.pack({"-side", "top", "-fill", "x", "-padx", 10, "-pady", 2});
                           const tk::Widget label = tk::create(
                               row, "label",
                               {"-text", group_household_line(h), "-font", page.rt().font(font(12)), "-foreground",
                                color("ink"), "-background", color("stat"), "-anchor", "w", "-justify", "left"});
                           // The button is packed before the label because pack hands out space in
                           // that order: a long address then narrows the label and not the button.
                           // A household without a usable id gets no button, as the dossier is
                           // opened by id.
                           if (const auto hid = id_of(h))
                               list_button(row, "一户一档", ListButtonStyle::accent, 90,
                                           [&page, shell, h = *hid] {
                                               shell.close();
                                               open_dossier(page, h);
                                           },
                                           30)
                                   .pack({"-side", "right", "-padx", 8, "-pady", 4});
                           label.pack({"-side", "left", "-fill", "x", "-expand", 1, "-padx", 8, "-pady", 4});
                           tk::wrap_to_width(label);
                       }
                   });
}

void set_household_group_selected(MainPage& page) {
    const auto ids = selected_record_ids(page, "households");
    if (ids.empty()) return notice(page, "请先选中户籍户");
    // The selected id is a text; wrapped in a small record it can go through id_of, which gives
    // the number the dialog needs or nullopt.
    const auto hid = id_of(Json{{"id", ids.front()}});
    if (!hid) return notice(page, "请先选中户籍户");
    const auto it = page.last_items.find("households");
    const auto record = it == page.last_items.end() ? std::nullopt : record_with_id(it->second, ids.front());
    // Without a stored record the dialog still opens, showing the household's id but no head name
    // and no current group.
    set_household_group_dialog(page, *hid, record.value_or(Json::object()));
}

// Works in two steps. The dialog appears at once with 未分组 alone and a disabled button; the options
// request then fills the drop-down and `known`, and enables the button. The save command reads the
// same `known`, so it sees what arrived after it was made.
GroupChoiceView set_household_group_dialog(MainPage& page, std::int64_t hid, const Json& household, bool refresh) {
    GroupChoiceView v;
    v.shell = dialog_shell(page, "设置村民小组", "420x280");
    const tk::Widget& box = v.shell.box;
    hint_label(box, "户籍户 #" + std::to_string(hid) + "  " + record_text(household, "head_name"), "ink");
    const tk::Widget holder = tk::min_box(box, 300, 34);
    holder.pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({4, 0})});
    const tk::ComboBox combo(holder, {kNoGroup}, true, 1);
    tk::fill_box(holder, combo.widget(), combo.text_need());
    v.group = Field{combo.widget()};

    // Label -> group id of the choices that arrived. Until they arrive (or when they fail) the
    // drop-down holds only "未分组", and saving it would take the household out of its group: the
    // button stays disabled meanwhile.
    auto known = std::make_shared<std::map<std::string, std::int64_t>>();
    // The button is made by the call that takes its command: the command finds it here.
    const auto save = std::make_shared<tk::Widget>();
    v.save = primary_btn(
        v.shell.card, "保存", [&page, life = page.life(), shell = v.shell, combo, known, hid, refresh, save] {
            if (!life.alive()) return;
            const auto group_id = group_id_for(trim(combo.value()), *known);
            // No group is sent as an explicit null and not as a missing key.
            const Json body{{"group_id", group_id ? Json(*group_id) : Json(nullptr)}};
            save_from_form(
                page, shell, *save,
                [hid, body] { return api().put("/api/households/" + std::to_string(hid) + "/group", body); },
                [&page, shell, hid, refresh](const Json&) {
                    // Asked before close(), since the window is gone afterwards. A user who closed
                    // the dialog while the save ran does not get the dossier opened again.
                    const bool open = shell.window.exists();
                    shell.close();
                    load_list(page, "households");
                    if (open && refresh) open_dossier(page, hid);
                },
                {.closes = false});
        });
    *save = v.save;
    v.save.configure({"-state", "disabled"});

    const std::string current = record_text(household, "group_id");
    page.run_async([] { return api().get("/api/groups/options"); },
                   [shell = v.shell, combo, save = v.save, known, current](tk::Result<Json> r) {
                       if (!shell.window.exists()) return;
                       // Returning here leaves the button disabled, so after a failed request the
                       // dialog can only be closed.
                       if (!r.ok()) return show_failure(shell.window, zh_err(r.error()));
                       std::vector<std::string> choices{kNoGroup};
                       std::string chosen = kNoGroup;
                       for (const Json& g : r.value().value("items", Json::array())) {
                           const std::string label = group_choice(g);
                           // Keyed by label, because the drop-down gives back only its text. The
                           // labels therefore have to differ: of two equal ones, the later id
                           // would replace the earlier.
                           if (const auto id = id_of(g)) (*known)[label] = *id;
                           // The empty test keeps a household without a group from matching a
                           // record whose id reads as empty.
                           if (!current.empty() && record_text(g, "id") == current) chosen = label;
                           choices.push_back(label);
                       }
                       combo.set_values(choices);
                       combo.set(chosen);
                       // The box was sized for 未分组 alone and may be too narrow for the labels that
                       // arrived.
                       tk::widen_box(combo.widget(), combo.text_need());
                       // Comes last, when `known` and the choices are complete.
                       save.configure({"-state", "normal"});
                   });
    return v;
}

}  // namespace vamor::client
