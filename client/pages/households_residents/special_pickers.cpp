/*
 * Builds the dialog that finds one record in the register and posts it, with a few extra fields,
 * to a special list. The two public functions differ only in the list path, row label and body
 * builder they hand to one shared routine. A search runs on a worker and fills the table and a
 * shared record vector in step, so the confirm command can turn the selected row back into its
 * JSON record by position. The record and the typed extras become the POST body, and a successful
 * answer reloads the lists.
 */
#include "client/pages/households_residents/special_pickers.hpp"

#include <memory>

#include "client/http_client.hpp"
#include "client/list_page/list_page.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/record_bodies.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/tree.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

using BodyBuilder = std::function<Json(const Json& record, const std::vector<ExtraValue>& extras)>;

// The table holds only labels, so the JSON behind them is kept here, shared by the search and
// confirm commands. Row i of the table must stay records[i], because picked_record relies on that
// to find the choice.
struct PickerState {
    std::vector<Json> records;  // of the last search, in table order
    unsigned long search_no = 0;  // an answer to an older search is dropped
};

void warn(const tk::Widget& window, const std::string& text) {
    tk::show_message(window.rt(), {.title = "提示", .text = text, .icon = "warning", .type = "ok", .parent = window.path()});
}

// Asks for the matching records on a worker and replaces table and records together when the
// answer arrives. Until then the previous rows remain and can still be picked.
void search(MainPage& page, const tk::Widget& window, const tk::Tree& table, const tk::Entry& query,
            const std::string& list_path, const std::function<std::string(const Json&)>& row_label,
            const std::shared_ptr<PickerState>& state) {
    // Two quick searches get the numbers 1 and 2. If answer 1 arrives last, 1 differs from the
    // stored 2 and it is ignored, so the table shows the newest query whatever the order of the
    // answers.
    const unsigned long no = ++state->search_no;
    // One page of 50 is requested and no further page is ever fetched: a record beyond the first
    // 50 matches is reached only by a narrower query.
    const Params params{{"q", trim(query.value())}, {"page", "1"}, {"page_size", "50"}, {"online", "true"}};
    page.run_async([list_path, params] { return api().get(list_path, params); },
                   [window, table, row_label, state, no](tk::Result<Json> r) {
                       // This test comes before the error check, so a failed older search shows no
                       // message either. The window may also have been closed while the request
                       // was out, and its widgets must not be touched then.
                       if (no != state->search_no || !window.exists()) return;
                       // Returning before anything is cleared keeps the old rows and the old
                       // records, which still belong together.
                       if (!r.ok()) return show_failure(window, zh_err(r.error()), "错误");
                       const Json& answer = r.value();
                       state->records.clear();
                       std::vector<tk::Row> rows;
                       // An answer without an `items` array is treated as no matches: both the
                       // records and the table end up empty.
                       if (answer.contains("items") && answer["items"].is_array())
                           for (const Json& record : answer["items"]) {
                               state->records.push_back(record);
                               rows.push_back(tk::Row{{row_label(record)}, {}, {}});
                           }
                       // The old rows must go before the new ones are added, otherwise the new
                       // rows would sit at higher positions than their entries in `records`.
                       table.clear();
                       table.insert_rows(std::move(rows));
                   });
}

// The picked record of the table's selection; shows the warning and gives null when there is none.
const Json* picked_record(const PickerView& v, const PickerState& state) {
    const auto selected = v.table.call({"selection"}).elements();
    if (selected.empty()) {
        warn(v.shell.window, "请先选择一条户籍记录");
        return nullptr;
    }
    // The selection gives the tree's item id, not a position. The treeview's `index` command turns
    // it into the zero-based place of the row, which is also the place in `records`.
    const std::size_t index = std::stoul(v.table.call({"index", selected.front()}).text());
    if (index >= state.records.size()) {
        warn(v.shell.window, "未找到所选对象");
        return nullptr;
    }
    // The pointer leads into the shared vector and is good only until the next search clears it.
    // The confirm command uses it at once and keeps no copy of it.
    return &state.records[index];
}

// Lays out the search on the left and the extra fields on the right, then starts a first search.
// The search answers later through run_async, so a caller driving the view has to wait for the
// rows.
PickerView pick_and_fill(MainPage& page, const std::string& title, const std::string& list_path,
                         std::function<std::string(const Json&)> row_label, const std::string& kind,
                         const std::vector<FieldLabel>& extra_fields, BodyBuilder build,
                         std::function<void()> after_add = {}) {
    PickerView v;
    v.shell = dialog_shell(page, title, "1080x620");
    const tk::Widget& box = v.shell.box;
    tk::create(box, "label",
               {"-text", "请先选择户籍对象，再填写专项信息", "-font", page.rt().font(font(12)), "-foreground",
                color("muted"), "-background", color("panel"), "-anchor", "w"})
        .pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({8, 4})});
    const PickSides sides = pick_sides(box);
    // The search and its button on one line over the list, which takes the height of the fields.
    const tk::Widget search_row = tk::create(sides.left, "frame", {"-background", color("panel")});
    search_row.pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({4, 0})});
    const tk::Widget search_box = tk::min_box(search_row, 300, 34);
    search_box.pack({"-side", "left"});
    const tk::Entry query(search_box, "搜索后点查询", 1);
    tk::fill_box(search_box, query.widget(), query.text_need());
    v.search = query.widget();
    const tk::Tree table(sides.left, {{"label", "可选对象", 400, "w"}}, 4);
    // Browse mode allows at most one selected row, which is why picked_record looks at the first
    // element alone.
    table.view().configure({"-selectmode", "browse"});
    table.widget().pack({"-anchor", "w", "-fill", "both", "-expand", 1, "-padx", 10, "-pady", tk::Obj::list({8, 0})});
    v.table = table.view();
    auto state = std::make_shared<PickerState>();
    // `page` is captured by reference, so its life token is tested before it is used. Widgets,
    // path and state are captured by value because this function has returned by the time the
    // command runs.
    const auto run_search = [&page, life = page.life(), window = v.shell.window, table, query, list_path, row_label,
                             state] {
        if (life.alive()) search(page, window, table, query, list_path, row_label, state);
    };
    query.widget().bind("<Return>", [run_search](const auto&) { run_search(); });
    const tk::Widget query_box = list_button(search_row, "查询户籍", ListButtonStyle::soft, 100, run_search);
    box.rt().call({"grid", "rowconfigure", query_box.path(), 0, "-minsize", 32});
    query_box.pack({"-side", "left", "-padx", tk::Obj::list({8, 0})});
    // list_button returns a box around the button. The view should expose the button itself, which
    // is taken as the first child of that box.
    v.query = tk::Widget(page.rt(), page.rt().call({"winfo", "children", query_box.path()}).elements().at(0).text());

    FormColumns columns(sides.right);
    for (const auto& [key, label] : extra_fields) {
        const tk::Widget cell = columns.next();
        // The service status is a choice between two values and gets a combo box; the other keys
        // get a plain entry. Both kinds are stored in `v.fields` under their key, so the confirm
        // command reads them the same way.
        if (key != "service_status") {
            entry(cell, label, v.fields, key, FormColumns::kEntryWidth);
            continue;
        }
        field_label(cell, label);
        const tk::Widget holder = tk::min_box(cell, FormColumns::kEntryWidth, 34);
        holder.pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({4, 0})});
        const tk::ComboBox status(holder, {"退役军人", "现役军人"}, true, 1);
        tk::fill_box(holder, status.widget(), status.text_need());
        v.fields[key] = Field{status.widget()};
    }


    // The button is made by the call that takes its command: the command finds it here.
    auto confirm = std::make_shared<tk::Widget>();
    // `v` is copied into the command before `v.confirm` is assigned, so the copy has no button in
    // it; the search, table and fields it needs are already set.
    v.confirm = primary_btn(v.shell.card, "确认加入专项",
                            [&page, life = page.life(), v, kind, extra_fields, build = std::move(build), state,
                             after_add = std::move(after_add), confirm] {
                                if (!life.alive()) return;
                                const Json* record = picked_record(v, *state);
                                if (!record) return;
                                std::vector<ExtraValue> extras;
                                for (const auto& [key, label] : extra_fields) {
                                    std::string text = field_text(v.fields, key);
                                    // For veterans, a text other than the two known values, an
                                    // empty one included, is sent as 退役军人. Other lists send the
                                    // text as typed.
                                    if (kind == "veterans" && key == "service_status" && text != "退役军人" &&
                                        text != "现役军人")
                                        text = "退役军人";
                                    extras.push_back({key, label, text});
                                }
                                Json body;
                                // The builder may throw on the typed values. Catching it here
                                // shows the failure on the form and returns before anything is
                                // posted.
                                try {
                                    body = build(*record, extras);
                                } catch (const std::exception&) {
                                    return show_form_failure(v.shell.window, std::current_exception(), v.fields);
                                }
                                // The add goes out on a worker; the button waits for its answer.
                                save_from_form(page, v.shell, *confirm, [kind, body] { return api().post("/api/" + kind, body); },
                                               [&page, kind, after_add](const Json& created) {
                                                   // The target list is loaded with the created record,
                                                   // then the two register lists are reloaded.
                                                   // `after_add` comes last and may be empty, and
                                                   // calling an empty std::function would throw, hence
                                                   // the test.
                                                   load_list_with_new(page, kind, created);
                                                   for (const char* reload : {"residents", "households"})
                                                       load_list(page, reload);
                                                   if (after_add) after_add();
                                               },
                                               {.fields = v.fields});
                            });
    *confirm = v.confirm;
    // The first search fills the table without waiting for a click.
    run_search();
    return v;
}

std::string picker_title(const TabDef& def) { return def.add_label + " → " + def.title; }

}  // namespace

// `overrides` is copied into the builder, since the dialog outlives this call and the body is
// built only on confirming.
PickerView pick_resident_special(MainPage& page, const TabDef& def, const Json& overrides,
                                 std::function<void()> after_add) {
    return pick_and_fill(page, picker_title(def), "/api/residents", resident_row_label, def.kind, def.extra_fields,
                         [overrides](const Json& record, const std::vector<ExtraValue>& extras) {
                             return resident_pick_body(record, extras, overrides);
                         },
                         std::move(after_add));
}

// Households take no overrides and have no follow-up step, so the body builder is passed as it is.
PickerView pick_household_special(MainPage& page, const TabDef& def) {
    return pick_and_fill(page, picker_title(def), "/api/households", household_row_label, def.kind, def.extra_fields,
                         household_pick_body);
}

}  // namespace vamor::client
