/*
 * Runs the reimbursement tab: records listed by stage, stage totals in clickable cells, and
 * dialogs for records, bundles and expense categories. One ReimbursePage, shared by the registered
 * builder, the loader and the callbacks, holds the current stage, the loaded records and the
 * category names. A load reads the stage and the search text, makes three requests and refreshes
 * the table, cells and names together. Actions take the table selection, send a request and load
 * again on success, so the shown stage and amounts come from the service and are not worked out
 * here. The builder has to run before a load has any effect.
 */
#include <map>
#include <memory>

#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/assistant_tools/assistant_parts.hpp"
#include "client/pages/assistant_tools/assistant_rules.hpp"
#include "client/pages/assistant_tools/money_pages.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/buttons.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vamor::client::assistant {
namespace {

constexpr const char* kRecords = "/api/portal/reimburse/records";
constexpr const char* kCategories = "/api/portal/reimburse/categories";

// `status` is the stage code the next load asks for. `items` and `cat_names` keep the last good
// answer: the edit form is filled from the first, and the category choices are offered from the
// second. The optional controls stay empty until the tab is built.
struct ReimbursePage {
    std::optional<tk::Tree> tree;
    std::optional<tk::Entry> search;
    std::optional<tk::SegmentedButton> stages;
    std::map<std::string, tk::Widget> kpi;  // stage code -> its value label
    tk::Widget query_btn;
    std::string status = "pending";
    std::vector<std::string> cat_names;
    Json items = Json::array();
    std::uint64_t load_seq = 0;
};
using Reimburse = std::shared_ptr<ReimbursePage>;

// Entries without a name are left out, so the choice boxes offer no blank line.
std::vector<std::string> category_names(const Json& answer) {
    std::vector<std::string> names;
    for (const Json& c : answer.value("items", Json::array()))
        if (const std::string n = record_text(c, "name"); !n.empty()) names.push_back(n);
    return names;
}

// Reads the stage and search text once, up front, so the request and the key given to the table
// later describe the same query even if the clerk types on meanwhile.
void load_reimburse(MainPage& page, const Reimburse& r) {
    if (!r->tree) return;
    const Params params{{"status", r->status}, {"q", trim(r->search->value())}};
    // The counter marks the newest load. If stage cells are clicked twice, loads 1 and 2 run;
    // answer 1 no longer equals load_seq and is ignored, whichever order they come in.
    const std::uint64_t seq = ++r->load_seq;
    enable(r->query_btn, false);
    // The three answers travel as one value. If one request throws, the whole load fails, and the
    // old records, cells and names stay together instead of mixing with new ones.
    struct Answer {
        Json records, summary, categories;
    };
    page.run_async(
        [params] {
            return Answer{api().get(kRecords, params), api().get("/api/portal/reimburse/summary"),
                          api().get(kCategories)};
        },
        [&page, r, seq, params](tk::Result<Answer> res) {
            // An outdated answer leaves before the button is enabled again, so 查询 stays disabled
            // until the newest load has finished, with or without an error.
            if (seq != r->load_seq) return;
            enable(r->query_btn, true);
            if (!res.ok()) return page.load_failed("reimburse", res.error(), [r, seq] { return r->load_seq != seq; });
            const Answer& a = res.value();
            r->items = a.records.value("items", Json::array());
            r->cat_names = category_names(a.categories);
            const Json summary = a.summary.value("summary", Json::object());
            // Cells are matched by stage code. A stage missing from the summary gets an empty
            // object, so its cell is rewritten and does not keep an old total.
            for (const auto& [code, label] : r->kpi)
                label.configure({"-text", stage_cell_text(summary.value(code, Json::object()))});
            std::vector<tk::Row> rows;
            rows.reserve(r->items.size());
            for (const Json& item : r->items) rows.push_back({reimburse_row(item), {}, record_text(item, "id")});
            // The path with its query names what the table shows: a reload with the same stage and
            // search passes the same text, while another stage passes a different one.
            r->tree->show(std::move(rows), with_query(kRecords, params));
        });
}

// Moves the segmented button and `status` together before loading, so the marked stage and the
// listed records agree. The code is taken back from the label, the same mapping the button's own
// callback uses.
void goto_stage(MainPage& page, const Reimburse& r, const std::string& code) {
    r->stages->set(stage_label(code));
    r->status = stage_code(stage_label(code));
    load_reimburse(page, r);
}

// An editable choice over the category names under `label`, preset to `preset`.
void category_choice(const tk::Widget& box, FieldMap& fields, const std::string& label,
                     const std::vector<std::string>& names, const std::string& preset) {
    choice(box, label, fields, "category", names, preset);
    // The normal state accepts text outside the list, so a record can still show a category that
    // has since been deleted.
    fields.at("category").widget.configure({"-state", "normal"});
    fields.at("category").set(preset);
}

// Serves both registering and editing: without `row` the date starts as today and no id is passed
// on, with `row` the record's values fill the fields. The body is built from the fields only when
// 保存 is pressed.
void reimburse_form(MainPage& page, const Reimburse& r, const std::optional<Json>& row) {
    const DialogShell shell = dialog_shell(page, row ? "修改报账" : "登待报账", "500x420");
    auto fields = std::make_shared<FieldMap>();
    entry(shell.box, "发生日期(YYYY-MM-DD)", *fields, "occur_date");
    // The first known category is the starting choice, and a record's own category replaces it.
    // With no names loaded and no record the box starts empty.
    std::string preset = r->cat_names.empty() ? std::string() : r->cat_names.front();
    if (row && !record_text(*row, "category").empty()) preset = record_text(*row, "category");
    category_choice(shell.box, *fields, "费用项", r->cat_names, preset);
    entry(shell.box, "金额", *fields, "amount");
    entry(shell.box, "事由(选填)", *fields, "summary");
    entry(shell.box, "备注(选填)", *fields, "note");
    if (!row) fields->at("occur_date").set(today_local());
    if (row) {
        // Values go in before the fields are disabled below, because a disabled Tk entry ignores
        // insertions.
        for (const char* key : {"occur_date", "amount", "summary", "note"})
            if (const std::string v = record_text(*row, key); !v.empty()) fields->at(key).set(v);
        // Beyond 待报账 only the reason and the remark change.
        if (record_text(*row, "status") != "pending")
            for (const char* key : {"occur_date", "category", "amount"})
                fields->at(key).widget.configure({"-state", "disabled"});
    }
    const auto id = row ? id_of(*row) : std::nullopt;
    // The click handler needs the button that primary_btn is only about to return. It therefore
    // captures this shared holder, which is filled once the call comes back; capturing the widget
    // itself would copy an empty one.
    auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "保存", [&page, r, shell, fields, button, id] {
        save_record(
            page, shell, *button,
            [fields] {
                const auto texts = field_texts(*fields);
                return reimburse_body(Texts(texts.begin(), texts.end()));
            },
            kRecords, id, *r->tree, [&page, r] { load_reimburse(page, r); });
    });
}

// Returns the row ids, which are the record ids as text. An empty result means the clerk has
// already been told, so callers just return.
std::vector<std::string> selected(MainPage& page, const ReimbursePage& r) {
    auto chosen = r.tree->selection();
    if (chosen.empty()) notice(page, "请先选择记录");
    return chosen;
}

// Looks only in the last loaded list and makes no request, so the form shows the values as of that
// load.
std::optional<Json> loaded(const ReimbursePage& r, const std::string& id) {
    for (const Json& item : r.items)
        if (record_text(item, "id") == id) return item;
    return std::nullopt;
}

// Advances or returns one record. The table allows several rows for bundling, but this step uses
// the first selected one.
void move_selected(MainPage& page, const Reimburse& r, bool forward) {
    const auto chosen = selected(page, *r);
    if (chosen.empty()) return;
    // Only going back asks for confirmation; `!forward` is tested first, so moving on never opens
    // the question.
    if (!forward && !ask(page, "确认退回上一步？")) return;
    const std::string path = "/api/portal/reimburse/records/" + chosen.front() + (forward ? "/advance" : "/retreat");
    // The message takes the stage name from the answer, so it names the stage the service reports.
    // `status` is left alone, and the reload shows the stage the clerk was already viewing.
    send_from_page(page, {}, [path] { return api().post(path); },
                   [&page, r, forward](const Json& a) {
                       done_box(page, std::string(forward ? "已进入「" : "已退回「") + record_text(a, "label") + "」");
                       load_reimburse(page, r);
                   });
}

void delete_selected(MainPage& page, const Reimburse& r) {
    const auto chosen = selected(page, *r);
    // The empty test comes first, so without a selection the question is not shown after the
    // notice.
    if (chosen.empty() || !tk::ask_to_destroy(page.rt(), {.title = "确认", .text = "仅待报账可删除，确认删除？",
                                                          .icon = "question", .parent = {}}))
        return;
    send_from_page(page, {}, [id = chosen.front()] { return api().del("/api/portal/reimburse/records/" + id); },
                   [&page, r](const Json&) { load_reimburse(page, r); });
}

// Joins several pending records under one category. It reads the selection directly and not
// through selected(), because one row is too few here and needs its own notice.
void bundle_selected(MainPage& page, const Reimburse& r) {
    const auto chosen = r->tree->selection();
    if (chosen.size() < 2) return notice(page, "请至少勾选两条待报账再组合开票");
    if (r->status != "pending") return notice(page, "请在「待报账」页签多选后组合");
    const DialogShell shell = dialog_shell(page, "组合开票", "420x220");
    line_label(shell.box, "已选 " + std::to_string(chosen.size()) + " 条，填写汇总费用项", 12, "ink2")
        .pack({"-fill", "x", "-padx", 10, "-pady", tk::Obj::list({0, 6})});
    auto fields = std::make_shared<FieldMap>();
    category_choice(shell.box, *fields, "汇总费用项", r->cat_names, r->cat_names.empty() ? "" : r->cat_names.front());
    // Row ids are text while the request carries whole numbers: rows "12" and "15" are sent as
    // [12, 15]. The list is fixed when the dialog opens, so later changes to the selection do not
    // alter it.
    Json ids = Json::array();
    for (const auto& id : chosen) ids.push_back(whole_text(id).value_or(0));
    auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "确认组合", [&page, r, shell, fields, button, ids] {
        const Json body{{"ids", ids}, {"bundle_category", field_text(*fields, "category")}};
        // On success the page switches to the invoiced stage, whose load replaces the pending list
        // the bundled records were picked from.
        save_from_form(page, shell, *button, [body] { return api().post("/api/portal/reimburse/bundle", body); },
                       [&page, r](const Json&) {
                           goto_stage(page, r, "invoiced");
                           done_box(page, "已组合开票，进入已开票");
                       });
    });
}

// Lists, adds and deletes categories in a dialog that stays open between changes. Adding and
// deleting both end in `refill`, which fetches the list again, so the table shows what the service
// holds.
void categories_dialog(MainPage& page, const Reimburse& r) {
    const DialogShell shell = dialog_shell(page, "费用项设置", "520x480");
    const tk::Tree list(shell.box,
                        {text_column("id", "编号", 70), text_column("name", "名称", 220), text_column("need", "需关联项目", 100)},
                        7);
    list.widget().pack({"-fill", "both", "-expand", 1, "-padx", 10});
    list.view().configure({"-selectmode", "browse"});
    const tk::FlowRow bar(shell.box);
    bar.widget().pack({"-fill", "x", "-padx", 10, "-pady", tk::Obj::list({10, 0})});
    const tk::Widget name_box = tk::min_box(bar.widget(), 180, 36);
    const tk::Entry name(name_box, "新费用项名称", 1);
    tk::fill_box(name_box, name.widget(), name.text_need());
    bar.add(name_box);
    const tk::CheckBox need(bar.widget(), "需关联项目", false, {}, "panel");
    bar.add(need.widget());
    // The list keeps its place (Tree::show); an item just added shows selected.
    const auto refill = [&page, r, shell, list] {
        page.run_async([] { return api().get(kCategories); },
                       [&page, r, shell, list](tk::Result<Json> res) {
                           // The dialog may be closed while the request runs; its widgets are then
                           // gone, and Tk reports an error when a destroyed widget is used.
                           if (!shell.window.exists()) return;
                           if (!res.ok()) return failure(page, zh_err(res.error()), shell.window);
                           // The page's names are renewed as well, so the next record form offers
                           // the changed categories without a reload of the records.
                           r->cat_names = category_names(res.value());
                           std::vector<tk::Row> rows;
                           for (const Json& c : res.value().value("items", Json::array())) {
                               // A missing require_project counts as 0 and shows 否, as does a
                               // value that is no whole number; a whole number other than 0 shows
                               // 是.
                               const auto flag = whole_value(c.value("require_project", Json(0)));
                               rows.push_back({{record_text(c, "id"), record_text(c, "name"), flag && *flag ? "是" : "否"},
                                               {},
                                               record_text(c, "id")});
                           }
                           list.show(std::move(rows), kCategories);
                       });
    };
    // Filled after list_button returns, since the handler below needs the button it belongs to.
    // list_button gives the surrounding box, and button_in finds the button in it.
    auto add_btn = std::make_shared<tk::Widget>();
    const tk::Widget add_box = list_button(bar.widget(), "添加", ListButtonStyle::accent, 70, [&page, shell, name, need, list, add_btn, refill] {
        const Json body{{"name", trim(name.value())}, {"require_project", need.checked()}};
        save_from_form(page, shell, *add_btn, [body] { return api().post(kCategories, body); },
                       [name, list, refill](const Json& answer) {
                           name.set("");
                           // The new id is named before the refill because its row exists only
                           // once the fresh list is shown.
                           list.select_when_shown(record_text(answer, "id"));
                           refill();
                       },
                       {.closes = false});
    });
    *add_btn = button_in(add_box);
    bar.add(add_box);
    bar.add(list_button(bar.widget(), "删除选中", ListButtonStyle::danger, 90, [&page, shell, list, refill] {
        const auto chosen = list.selection();
        if (chosen.empty()) return;
        if (!tk::ask_to_destroy(page.rt(), {.title = "确认", .text = "删除该费用项？", .icon = "question",
                                            .parent = shell.window.path()}))
            return;
        save_from_form(page, shell, {}, [id = chosen.front()] { return api().del(std::string(kCategories) + "/" + id); },
                       [refill](const Json&) { refill(); }, {.closes = false});
    }));
    refill();
}

// Three bars sit above the table: stage cells, then stage switch with search and actions, then a
// hint line. Building only creates and binds widgets; the records come with a load.
void build_reimburse_tab(MainPage& page, const Reimburse& r, const tk::Widget& parent) {
    BarsAndTable parts = bars_and_table(parent, 3,
                                        {text_column("id", "编号", 70), text_column("occur_date", "发生日期", 110, true),
                                         text_column("category", "费用项", 180), text_column("summary", "事由", 260),
                                         text_column("amount", "金额", 110, true), text_column("op_date", "操作日", 110, true),
                                         text_column("mark", "标记", 60)},
                                        6);
    r->tree = parts.tree;
    // Extended selection is what lets the clerk mark the two or more rows that bundling needs.
    parts.tree.view().configure({"-selectmode", "extended"});
    tk::Runtime& rt = page.rt();
    const tk::FlowRow& cells = parts.bars[0];
    for (const Stage& stage : STAGES()) {
        const tk::Widget cell = tk::create(cells.widget(), "frame",
                                           {"-background", color("accent_soft"), "-padx", 14, "-pady", 8, "-cursor", "hand2"});
        const tk::Widget title = tk::create(cell, "label", {"-text", stage.label, "-font", rt.font(font(12)), "-foreground",
                                                            color("ink2"), "-background", color("accent_soft"), "-anchor", "w"});
        const tk::Widget value = tk::create(cell, "label", {"-text", "0 笔", "-font", rt.font(font(14, "bold")), "-foreground",
                                                            color("ink"), "-background", color("accent_soft"), "-anchor", "w"});
        title.pack({"-fill", "x"});
        value.pack({"-fill", "x"});
        // Tk delivers a click to the widget under the pointer and not to its parent frame, so the
        // frame and both labels are bound; otherwise clicks on the text would do nothing.
        for (const tk::Widget& w : {cell, title, value})
            w.bind("<Button-1>", [&page, r, code = std::string(stage.code)](const auto&) { goto_stage(page, r, code); });
        r->kpi[stage.code] = value;
        cells.add(cell);
    }

    const tk::FlowRow& bar = parts.bars[1];
    std::vector<std::string> labels;
    for (const Stage& s : STAGES()) labels.push_back(s.label);
    r->stages.emplace(bar.widget(), labels, [&page, r](const std::string& label) {
        r->status = stage_code(label);
        load_reimburse(page, r);
    });
    bar.add(r->stages->widget());
    r->search = bar_search(bar, 160, "事由/费用项");
    page.search_fields["reimburse"] = r->search->widget();
    r->search->widget().bind("<Return>", [&page, r](const auto&) { load_reimburse(page, r); });
    const tk::Widget query = list_button(bar.widget(), "查询", ListButtonStyle::accent, 70, [&page, r] { load_reimburse(page, r); });
    bar.add(query);
    // `query` is the box placed in the bar. Loading enables and disables the button inside it, so
    // that one is kept.
    r->query_btn = button_in(query);
    // Without write permission the bar holds just the stage switch, the search field and 查询.
    if (page.can_write) {
        // This helper captures the bar by reference and is called only while building. The
        // handlers passed to it outlive this function, so they hold `r` by value.
        const auto right = [&](const char* text, ListButtonStyle style, std::function<void()> fn) {
            bar.add(list_button(bar.widget(), text, style, 70, std::move(fn)), tk::FlowRow::Side::right);
        };
        right("登待报账", ListButtonStyle::dark, [&page, r] { reimburse_form(page, r, std::nullopt); });
        right("费用项", ListButtonStyle::soft, [&page, r] { categories_dialog(page, r); });
        right("组合开票", ListButtonStyle::soft, [&page, r] { bundle_selected(page, r); });
        right("下一步", ListButtonStyle::accent, [&page, r] { move_selected(page, r, true); });
        right("退回", ListButtonStyle::soft, [&page, r] { move_selected(page, r, false); });
        right("编辑", ListButtonStyle::soft, [&page, r] {
            const auto chosen = selected(page, *r);
            if (chosen.empty()) return;
            reimburse_form(page, r, loaded(*r, chosen.front()).value_or(Json{{"id", chosen.front()}}));
        });
        right("删除", ListButtonStyle::danger, [&page, r] { delete_selected(page, r); });
    }
    parts.bars[2].add(line_label(parts.bars[2].widget(), "待报账可多选后「组合开票」；流程：开票 → 统计 → 报账 → 支付"));
    // Opens the form for the row that was double-clicked, not for the selection; an id absent from
    // the loaded items does nothing.
    parts.tree.on_double_click([&page, r](const std::string& item) {
        if (const auto row = loaded(*r, item)) reimburse_form(page, r, row);
    });
}

}  // namespace

// Builder and loader capture the same state object, so what the builder creates is what the loader
// fills. `page` is held by reference and has to outlive both.
void register_reimburse_page(MainPage& page) {
    auto r = std::make_shared<ReimbursePage>();
    page.builders["reimburse"] = [&page, r](const tk::Widget& parent) { build_reimburse_tab(page, r, parent); };
    page.loaders["reimburse"] = [&page, r] { load_reimburse(page, r); };
}

}  // namespace vamor::client::assistant
