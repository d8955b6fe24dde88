/*
 * Turns a button press into a request about a resident or household, then refreshes what the page
 * shows. The functions working on a selection take ids from the list and open a dialog, which
 * builds an EventForm shared with its confirm callback. That callback reads and checks the fields,
 * builds the JSON body and hands it to send, which runs the request on a worker and closes the
 * form on success. The follow-up reports the result, reloads lists and, where asked, opens the
 * dossier. Withdrawing a death has no form and uses page.run_async directly.
 */
#include "client/pages/households_residents/life_events.hpp"

#include <memory>

#include "client/dialogs.hpp"
#include "client/http_client.hpp"
#include "client/list_page/list_page.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/dossier_model.hpp"
#include "client/pages/households_residents/household_windows.hpp"
#include "client/pages/households_residents/household_wizards.hpp"
#include "client/pages/households_residents/life_event_rules.hpp"
#include "client/pages/households_residents/person_card_model.hpp"
#include "client/pages/households_residents/wizard_inputs.hpp"
#include "client/shell/main_page.hpp"
#include "client/shell/page_catalogue.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

void hint(MainPage& page, const std::string& text) {
    tk::show_message(page.rt(), {.title = "提示", .text = text, .icon = "info", .type = "ok", .parent = {}});
}

void done(MainPage& page, const std::string& text) {
    tk::show_message(page.rt(), {.title = "完成", .text = text, .icon = "info", .type = "ok", .parent = {}});
}

// A message box gets a parent only while that window still exists; a default-constructed widget
// has an empty path and gives no parent, as in revive_resident_dialog.
std::string parent_of(const tk::Widget& over) { return !over.path().empty() && over.exists() ? over.path() : std::string(); }

// Anything but "yes" counts as a refusal, so callers can simply return on false.
bool ask(MainPage& page, const tk::Widget& over, const std::string& text) {
    return tk::show_message(page.rt(), {.title = "确认", .text = text, .icon = "question", .type = "yesno",
                                        .parent = parent_of(over)}) == "yes";
}

// The relation choices of a move: an empty first choice keeps each resident's relation.
void relation_combo(const tk::Widget& box, const std::string& label, FieldMap& fields) {
    // The empty string is also what goes into the request's "relation" when nothing is chosen.
    std::vector<std::string> values{""};
    for (const auto& r : HEAD_RELATION_OPTIONS()) values.push_back(r);
    fields["relation"] = Field{labelled_combo(box, label, values, 360).widget()};
}

// Sends `request` from the form on a worker (save_from_form); a failure shows over the form,
// which stays open. `done(answer, open)` runs on success; `open`: the form was still open then
// (it closes now), so that what follows for it may run.
void send(MainPage& page, const std::shared_ptr<EventForm>& f, std::function<Json()> request,
          std::function<void(const Json& answer, bool open)> done) {
    // The callback keeps its own share of the form, so the shell can still be used when the answer
    // arrives, even if the window has been closed meanwhile.
    save_from_form(
        page, f->shell, f->confirm, std::move(request),
        [f, done = std::move(done)](const Json& answer) {
            // Read before close(): afterwards the window is gone in either case, and the follow-up
            // could no longer tell whether the user had closed it first.
            const bool open = f->shell.window.exists();
            f->shell.close();
            done(answer, open);
        },
        {.closes = false});
}

std::string count_line(std::size_t n) { return "已选 " + std::to_string(n) + " 人"; }

}  // namespace

// ---- Deaths ----

void decease_selected_resident(MainPage& page) {
    // find() rather than operator[], so that a page without a residents list does not gain an
    // empty entry.
    const auto it = page.list_pages.find("residents");
    if (!page.can_write || it == page.list_pages.end()) return;
    const auto selection = it->second.tree.selection();
    if (selection.empty()) return hint(page, "请先选中一名居民");
    // Only the first selected row counts here; batch_decease_selected handles several. A row id
    // without a number belongs to a gap row.
    const auto rid = id_in_text(selection.front());
    if (!rid) return hint(page, "请选中居民行（空行分隔行为分组用）");
    // The record comes from the list's last load, so the check for 去世 is only as fresh as that
    // load. If the row is not in it, the record is empty and the dialog opens without a name.
    const Json record = record_of(page.last_items["residents"], *rid);
    if (shown(record, "life_status") == "去世") return hint(page, "该居民已登记去世，可在「去世」筛选中查看");
    decease_resident_dialog(page, *rid, shown(record, "name"));
}

// Builds the form and returns a copy of it. The copy serves the caller; the confirm callback works
// on the shared original.
EventForm decease_resident_dialog(MainPage& page, std::int64_t rid, const std::string& name,
                                  std::optional<std::int64_t> refresh_hid) {
    auto f = std::make_shared<EventForm>();
    f->shell = dialog_shell(page, "去世登记", "440x440");
    const tk::Widget& box = f->shell.box;
    note_line(box, "居民：#" + std::to_string(rid) + " " + name, "ink", 12, "bold");
    entry(box, "去世日期*", f->fields, "death_date", 360);
    f->fields["death_date"].set(today_local());
    entry(box, "去世原因", f->fields, "death_cause", 360);
    entry(box, "备注", f->fields, "death_remark", 360);
    // The callback captures the shared pointer, not a copy of the form, because f->confirm is
    // assigned only after primary_btn returns. A copy taken here would hold an unset button when
    // send passes it to save_from_form.
    f->confirm = primary_btn(f->shell.card, "确认登记", [&page, s = f, rid, name, refresh_hid] {
        const auto t = field_texts(s->fields);
        // The date is checked before the question, so the user is not asked to confirm something
        // that would then be refused. The failure is shown at the date field and the form stays
        // open.
        if (const auto problem = death_date_problem(t.at("death_date")))
            return show_field_failure(s->shell.window, s->fields.at("death_date").widget, *problem);
        // 是 takes the resident out of the household.
        if (!tk::ask_to_destroy(page.rt(), {.title = "确认", .text = decease_question(rid, name), .icon = "question",
                                            .parent = parent_of(s->shell.window)}))
            return;
        // The body is complete before the worker starts and is captured by value, so the worker
        // never touches widgets, and edits made while it runs do not change what is sent.
        const Json body{{"death_date", t.at("death_date")},
                        {"death_cause", t.at("death_cause")},
                        {"death_remark", t.at("death_remark")}};
        send(page, s,
             [rid, body] { return api().post("/api/residents/" + std::to_string(rid) + "/decease", body); },
             [&page, refresh_hid](const Json& answer, bool open) {
                 const std::string message = shown(answer, "message");
                 // The service's own sentence has precedence; the fixed one stands in when the
                 // answer carries none.
                 done(page, message.empty() ? "已登记去世并移出户籍户" : message);
                 load_list(page, "residents");
                 // The list is reloaded even if the form was closed during the request, since the
                 // death is recorded by then. The dossier opens only if the form was still open,
                 // so that no window appears for a user who has left.
                 if (open && refresh_hid) open_dossier(page, *refresh_hid);
             });
    });
    return *f;
}

// With no form there is no window to watch: after success the dossier of `refresh_hid` opens
// whenever one was given, unlike in the dialogs that go through send.
void revive_resident_dialog(MainPage& page, std::int64_t rid, std::optional<std::int64_t> refresh_hid) {
    if (!ask(page, {}, "确认撤销居民 #" + std::to_string(rid) + " 的去世登记？\n将恢复在世，并尽量迁回原户籍户。"))
        return;
    page.run_async([rid] { return api().post("/api/residents/" + std::to_string(rid) + "/revive", Json::object()); },
                   [&page, refresh_hid](tk::Result<Json> r) {
                       // A failure ends here, before any reload. The trailing void() turns the
                       // expression into one a void lambda may return, because show_message yields
                       // the pressed button.
                       if (!r.ok())
                           return tk::show_message(page.rt(), {.title = "失败", .text = zh_err(r.error()), .icon = "error",
                                                               .type = "ok", .parent = {}}),
                                  void();
                       const std::string message = shown(r.value(), "message");
                       done(page, message.empty() ? "已撤销去世登记" : message);
                       load_list(page, "residents");
                       if (refresh_hid) open_dossier(page, *refresh_hid);
                   });
}

// ---- Batches ----

std::vector<std::int64_t> selected_resident_ids(const MainPage& page) {
    std::vector<std::int64_t> ids;
    // Rows whose id text holds no number are dropped, so a selection of gap rows alone gives an
    // empty list and the batch functions show their hint instead of a dialog.
    for (const auto& item : selected_record_ids(page, "residents"))
        if (const auto id = id_in_text(item)) ids.push_back(*id);
    return ids;
}

void batch_move_selected(MainPage& page) {
    const auto ids = selected_resident_ids(page);
    if (ids.empty()) return hint(page, "请先多选居民（Ctrl/Shift）");
    batch_move_dialog(page, ids);
}

void batch_decease_selected(MainPage& page) {
    const auto ids = selected_resident_ids(page);
    if (ids.empty()) return hint(page, "请先多选居民（Ctrl/Shift）");
    batch_decease_dialog(page, ids);
}

// `ids` is copied into the confirm callback, so the batch stays the one counted at the top of the
// form even if the list's selection changes while the dialog is open.
EventForm batch_move_dialog(MainPage& page, const std::vector<std::int64_t>& ids) {
    auto f = std::make_shared<EventForm>();
    f->shell = dialog_shell(page, "批量迁入 / 迁出", "460x470");
    const tk::Widget& box = f->shell.box;
    note_line(box, count_line(ids.size()), "ink", 12, "bold");
    entry(box, "目标户籍户ID（空=迁出）", f->fields, "household_id", 360);
    relation_combo(box, "统一关系（可空，空则保持原关系）", f->fields);
    entry(box, "备注", f->fields, "detail", 360);
    f->confirm = primary_btn(f->shell.card, "确认", [&page, s = f, ids] {
        const auto t = field_texts(s->fields);
        const auto target = id_in_text(t.at("household_id"));
        // id_in_text gives nothing both for an empty field and for text without an id. Only the
        // empty field may mean 迁出; without this test a mistyped household would move the whole
        // batch out.
        if (!t.at("household_id").empty() && !target)
            return show_field_failure(s->shell.window, s->fields.at("household_id").widget, "目标户籍户ID须为整数（留空则为迁出）");
        const std::string action = target ? "迁入" : "迁出";
        if (!ask(page, s->shell.window, "确认批量" + action + " " + std::to_string(ids.size()) + " 人？")) return;
        // A null household_id is how a move out is sent; with a target of 12 the body carries the
        // number 12 and the question says 迁入.
        const Json body{{"resident_ids", ids},
                        {"household_id", target ? Json(*target) : Json(nullptr)},
                        {"relation", t.at("relation")},
                        {"detail", t.at("detail")}};
        send(page, s, [body] { return api().post("/api/residents/batch-move", body); },
             [&page](const Json& answer, bool) {
                 // `false` leaves the list of former heads out of the text, which is used for
                 // deaths only.
                 done(page, batch_done_text(answer, false));
                 load_list(page, "residents");
             });
    });
    return *f;
}

// One date, cause and remark are sent for all the ids. As in the single dialog, the date is
// checked before the question, and the ids are fixed when the dialog opens.
EventForm batch_decease_dialog(MainPage& page, const std::vector<std::int64_t>& ids) {
    auto f = std::make_shared<EventForm>();
    f->shell = dialog_shell(page, "批量去世登记", "460x500");
    const tk::Widget& box = f->shell.box;
    note_line(box, count_line(ids.size()), "ink", 12, "bold");
    note_line(box, "登记后将移出户籍户，进入已故库");
    entry(box, "去世日期*", f->fields, "death_date", 360);
    f->fields["death_date"].set(today_local());
    entry(box, "去世原因", f->fields, "death_cause", 360);
    entry(box, "备注", f->fields, "death_remark", 360);
    f->confirm = primary_btn(f->shell.card, "确认登记", [&page, s = f, ids] {
        const auto t = field_texts(s->fields);
        if (const auto problem = death_date_problem(t.at("death_date")))
            return show_field_failure(s->shell.window, s->fields.at("death_date").widget, *problem);
        // The count is that of the ids held by the callback, the same ones that go into the body.
        if (!tk::ask_to_destroy(page.rt(), {.title = "确认", .text = "确认批量登记 " + std::to_string(ids.size()) + " 人去世？",
                                            .icon = "question", .parent = parent_of(s->shell.window)}))
            return;
        const Json body{{"resident_ids", ids},
                        {"death_date", t.at("death_date")},
                        {"death_cause", t.at("death_cause")},
                        {"death_remark", t.at("death_remark")}};
        send(page, s, [body] { return api().post("/api/residents/batch-decease", body); },
             [&page](const Json& answer, bool) {
                 // `true` adds the former heads named in the answer, whose households need a new
                 // head. Residents that failed are listed in the same text, so a partly successful
                 // batch also ends here.
                 done(page, batch_done_text(answer, true));
                 load_list(page, "residents");
             });
    });
    return *f;
}

std::optional<EventForm> move_resident_dialog(MainPage& page) {
    // Checked before any window is made, so someone without write access gets nullopt and no empty
    // dialog.
    if (!page.can_write) return std::nullopt;
    auto f = std::make_shared<EventForm>();
    f->shell = dialog_shell(page, "迁入 / 迁出", "480x500");
    const tk::Widget& box = f->shell.box;
    entry(box, "居民ID*", f->fields, "resident_id", 380);
    entry(box, "目标户籍户ID(空=迁出)", f->fields, "household_id", 380);
    entry(box, "说明", f->fields, "detail", 380);
    relation_combo(box, "与户主关系", f->fields);
    f->confirm = primary_btn(f->shell.card, "确认", [&page, s = f] {
        const auto t = field_texts(s->fields);
        const tk::Widget& resident = s->fields.at("resident_id").widget;
        // The empty field is tested first to get its own sentence; afterwards a missing id can
        // only mean text that is not a number.
        if (t.at("resident_id").empty()) return show_field_failure(s->shell.window, resident, "请填写居民ID");
        const auto rid = id_in_text(t.at("resident_id"));
        if (!rid) return show_field_failure(s->shell.window, resident, "居民ID须为整数");
        const auto target = id_in_text(t.at("household_id"));
        // The same rule as in batch_move_dialog: only an empty target means 迁出, and any other text
        // without an id is refused.
        if (!t.at("household_id").empty() && !target)
            return show_field_failure(s->shell.window, s->fields.at("household_id").widget, "目标户籍户ID须为整数（留空则为迁出）");
        const Json body{{"resident_id", *rid},
                        {"household_id", target ? Json(*target) : Json(nullptr)},
                        {"relation", t.at("relation")},
                        {"detail", t.at("detail")}};
        send(page, s, [body] { return api().post("/api/residents/move", body); },
             [&page](const Json&, bool) {
                 // A move can change the log, the resident's row and the households, so all three
                 // lists are reloaded. The resident's id was typed, so no dossier is tied to this
                 // form.
                 for (const char* kind : {"change_logs", "residents", "households"}) load_list(page, kind);
                 done(page, "已登记迁入/迁出");
             });
    });
    return *f;
}

// ---- Household marks ----

void edit_household_flags_selected(MainPage& page) {
    // The record comes from the last load of the households list; when the household is not in it,
    // the form opens with empty values.
    if (const auto hid = selected_household(page, "请先选中户籍户"))
        edit_household_flags_dialog(page, *hid, record_of(page.last_items["households"], *hid));
}

EventForm edit_household_flags_dialog(MainPage& page, std::int64_t hid, const Json& household, bool refresh) {
    auto f = std::make_shared<EventForm>();
    f->shell = dialog_shell(page, "空挂户 / 人户分离", "460x360");
    const tk::Widget& box = f->shell.box;
    // The order of the mark() calls fixes the positions in `checks`: 0 is is_vacant and 1 is
    // is_separated. The confirm callback reads them by position, so a new mark belongs after these
    // two or the indexes must change with it.
    const auto mark = [&](const char* text, const char* key) {
        // The comparison with "0" keeps a box unticked when the record carries the mark as the
        // text "0", which is not an empty string.
        f->checks.emplace_back(box, text, truthy(household.value(key, Json())) && shown(household, key) != "0");
        f->checks.back().widget().pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({8, 0})});
    };
    mark("空挂户（户籍在本地、人不在）", "is_vacant");
    mark("人户分离（实际住址与户籍住址不同）", "is_separated");
    entry(box, "实际居住地址", f->fields, "actual_address", 380);
    f->fields["actual_address"].set(shown(household, "actual_address"));
    f->confirm = primary_btn(f->shell.card, "保存", [&page, s = f, hid, refresh] {
        // All three values are sent each time, not only the changed ones, so whatever the form
        // shows at that moment replaces what was stored.
        const Json body{{"is_vacant", s->checks.at(0).checked()},
                        {"is_separated", s->checks.at(1).checked()},
                        {"actual_address", field_text(s->fields, "actual_address")}};
        send(page, s, [hid, body] { return api().put("/api/households/" + std::to_string(hid) + "/flags", body); },
             [&page, hid, refresh](const Json&, bool open) {
                 done(page, "已保存标记");
                 load_list(page, "households");
                 // Opens the dossier again with the new marks, but only on request and only if the
                 // user had not closed the form during the save.
                 if (open && refresh) open_dossier(page, hid);
             });
    });
    return *f;
}

void edit_household_land_selected(MainPage& page) {
    // Works as for the marks: a household absent from the last load gives an empty record, and the
    // head and number then appear as "-".
    if (const auto hid = selected_household(page, "请先选中户籍户"))
        edit_household_land_dialog(page, *hid, record_of(page.last_items["households"], *hid));
}

EventForm edit_household_land_dialog(MainPage& page, std::int64_t hid, const Json& household, bool refresh) {
    auto f = std::make_shared<EventForm>();
    f->shell = dialog_shell(page, "户主耕地面积", "420x220");
    const tk::Widget& box = f->shell.box;
    entry(box, "户主耕地面积（亩）*", f->fields, "land_area", 340);
    // Goes through land_field_text so that a stored 2.50 appears as 2.5 and a missing area leaves
    // the field empty.
    f->fields["land_area"].set(land_field_text(household.value("land_area", Json())));
    const std::string head = shown(household, "head_name"), number = shown(household, "household_no");
    note_line(box, "户主：" + (head.empty() ? "-" : head) + "\u3000户号：" + (number.empty() ? "-" : number));
    f->confirm = primary_btn(f->shell.card, "保存", [&page, s = f, hid, refresh] {
        const LandInput in = read_land_area(field_text(s->fields, "land_area"));
        // The error text, not the area, tells a refusal: a refused input also has area 0. An empty
        // field passes and is saved as 0.
        if (!in.error.empty()) return show_field_failure(s->shell.window, s->fields.at("land_area").widget, in.error);
        const Json body{{"land_area", in.area}};
        send(page, s, [hid, body] { return api().put("/api/households/" + std::to_string(hid) + "/land-area", body); },
             [&page, hid, refresh](const Json&, bool open) {
                 done(page, "已保存户主耕地面积");
                 load_list(page, "households");
                 if (open && refresh) open_dossier(page, hid);
             });
    });
    return *f;
}

}  // namespace vamor::client
