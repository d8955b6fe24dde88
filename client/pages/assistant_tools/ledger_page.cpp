/*
 * Shows the ledger's records with their balance for a month, type and note text, and adds, changes
 * or deletes single entries. Registration shares one LedgerPage between the builder, which creates
 * the widgets, and the loader, which does nothing until they exist. Each load fetches records and
 * summary together, keeps the records in items and fills the table from them. The selection and
 * double-click handlers find their record in items by its id, and a finished save or delete leads
 * back to load_ledger.
 */
#include "client/pages/assistant_tools/money_pages.hpp"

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
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vamor::client::assistant {
namespace {

// Serves both the list query and the form's save.
constexpr const char* kRecords = "/api/portal/ledger/records";
constexpr const char* kNegativeRed = "#8B3A3A";

// The optional widgets stay empty until the tab is built. items holds the records of the last
// accepted answer, and load_seq is the number of the newest load started.
struct LedgerPage {
    std::optional<tk::Tree> tree;
    std::optional<tk::Entry> month, search;
    std::optional<tk::ComboBox> type;
    tk::Widget balance_lbl, month_lbl, query_btn;
    Json items = Json::array();
    std::uint64_t load_seq = 0;
};
using Ledger = std::shared_ptr<LedgerPage>;

void load_ledger(MainPage& page, const Ledger& l) {
    if (!l->tree) return;
    const std::string month = trim(l->month->value());
    // A malformed month stops here, before the sequence number moves, so a load already under way
    // still delivers its answer.
    if (!month_or_empty(month)) return notice(page, "月份须为 YYYY-MM（留空为全部）");
    const Params params = ledger_params(month, l->type->value(), l->search->value());
    // Disabling the button does not stop Return in a field or the page's loader from starting
    // another load, so each load carries its own number.
    const std::uint64_t seq = ++l->load_seq;
    enable(l->query_btn, false);
    struct Answer {
        Json records, summary;
    };
    // The work captures nothing but the parameters and touches no widget. Both requests use the
    // same filters, and an Answer exists only when both have returned, so the table and the totals
    // are replaced together.
    page.run_async(
        [params] {
            return Answer{api().get(kRecords, params), api().get("/api/portal/ledger/summary", params)};
        },
        [&page, l, seq, params, month](tk::Result<Answer> r) {
            // An overtaken answer is dropped: if load 6 starts while 5 is running, 5 finds 5 != 6
            // and leaves. The button stays disabled, because the newer load will enable it.
            if (seq != l->load_seq) return;
            enable(l->query_btn, true);
            // The predicate turns true once a newer load has started, which marks this failure as
            // out of date.
            if (!r.ok()) return page.load_failed("ledger", r.error(), [l, seq] { return l->load_seq != seq; });
            const Answer& a = r.value();
            const Json total = a.summary.value("total", Json::object());
            const Json balance = total.value("balance", Json(0));
            // The type is tested first because get<double> throws on a value that is not a number;
            // such a balance keeps the accent colour.
            const bool negative = balance.is_number() && balance.get<double>() < 0;
            l->balance_lbl.configure({"-text", "资金结余 ¥" + money_text(balance), "-foreground",
                                      negative ? std::string(kNegativeRed) : color("accent")});
            // Stored before the month line is written, since that line takes its record count from
            // items.
            l->items = a.records.value("items", Json::array());
            l->month_lbl.configure(
                {"-text", ledger_month_line(month, a.summary.value("month", Json::object()), l->items.size())});
            std::vector<tk::Row> rows;
            rows.reserve(l->items.size());
            // The record's id becomes the key of its table row, the value that selection and
            // double-click hand back for the lookup in items.
            for (const Json& item : l->items) rows.push_back({ledger_row(item), {}, record_text(item, "id")});
            l->tree->show(std::move(rows), with_query(kRecords, params));
        });
}

// With a row the form edits that record and type_label is ignored, so callers pass an empty one.
// Without a row it adds an entry, and type_label sets both the title and the preselected type.
void ledger_form(MainPage& page, const Ledger& l, const std::string& type_label, const std::optional<Json>& row) {
    const DialogShell shell = dialog_shell(page, row ? "修改账目" : type_label == "收入" ? "记收入" : "记支出", "460x360");
    auto fields = std::make_shared<FieldMap>();
    std::string preset = type_label;
    // The stored type is the word "income" for 收入; any other value shows as 支出.
    if (row) preset = record_text(*row, "type") == "income" ? "收入" : "支出";
    choice(shell.box, "类型", *fields, "type", {"收入", "支出"}, preset);
    entry(shell.box, "日期(YYYY-MM-DD)", *fields, "record_date");
    entry(shell.box, "金额", *fields, "amount");
    entry(shell.box, "摘要", *fields, "note");
    if (!row) fields->at("record_date").set(today_local());
    // Empty values are skipped, so a record without a note leaves that field untouched.
    if (row)
        for (const char* key : {"record_date", "amount", "note"})
            if (const std::string v = record_text(*row, key); !v.empty()) fields->at(key).set(v);
    const auto id = row ? id_of(*row) : std::nullopt;
    // The click handler needs the button that primary_btn returns only after taking the handler,
    // so a shared holder is captured first and filled by the assignment.
    auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "保存", [&page, l, shell, fields, button, id] {
        // The body is built by a function, so the field texts are read when save_record calls it
        // and not when the form opens.
        save_record(
            page, shell, *button,
            [fields] {
                const auto texts = field_texts(*fields);
                return ledger_body(field_text(*fields, "type"), Texts(texts.begin(), texts.end()));
            },
            kRecords, id, *l->tree, [&page, l] { load_ledger(page, l); });
    });
}

// Gives the record behind the selected table row, or a notice and nothing when no row is selected.
// If items no longer has that id, the result carries the id alone, which is still enough to delete
// by.
std::optional<Json> selected_row(MainPage& page, const LedgerPage& l) {
    const auto chosen = l.tree->selection();
    if (chosen.empty()) {
        notice(page, "请先选择一笔账");
        return std::nullopt;
    }
    for (const Json& item : l.items)
        if (record_text(item, "id") == chosen.front()) return item;
    return Json{{"id", chosen.front()}};
}

void delete_selected(MainPage& page, const Ledger& l) {
    const auto row = selected_row(page, *l);
    if (!row) return;
    std::string name = record_text(*row, "note");
    // An entry without a note is named by its id, so the question does not show empty quotes.
    if (name.empty()) name = record_text(*row, "id");
    if (!tk::ask_to_destroy(page.rt(), {.title = "确认", .text = "删除「" + name + "」？",
                                        .icon = "question", .parent = {}}))
        return;
    // The id is taken out by value for the request. The whole list is loaded again afterwards
    // because the balance and the running balances depend on the other entries too.
    send_from_page(page, {}, [id = record_text(*row, "id")] { return api().del("/api/portal/ledger/records/" + id); },
                   [&page, l](const Json&) { load_ledger(page, l); });
}

void build_ledger_tab(MainPage& page, const Ledger& l, const tk::Widget& parent) {
    BarsAndTable parts = bars_and_table(parent, 2,
                                        {text_column("id", "编号", 70), text_column("record_date", "日期", 110, true),
                                         text_column("type", "类型", 70), text_column("note", "摘要", 320),
                                         text_column("amount", "金额", 120, true),
                                         text_column("running_balance", "流水结余", 120, true)},
                                        6);
    l->tree = parts.tree;
    // Browse mode allows one selected row at a time, which is why selected_row looks only at the
    // first.
    parts.tree.view().configure({"-selectmode", "browse"});
    const tk::FlowRow& head = parts.bars[0];
    l->balance_lbl = tk::create(head.widget(), "label",
                                {"-text", "资金结余 —", "-font", page.rt().font(font(18, "bold")), "-foreground",
                                 color("accent"), "-background", head.widget().cget("-background")});
    head.add(l->balance_lbl);
    l->month_lbl = line_label(head.widget(), "", 13);
    head.add(l->month_lbl);

    const tk::FlowRow& bar = parts.bars[1];
    l->month = bar_search(bar, 130, "月份 YYYY-MM");
    // The first seven characters of the date are its month: "2024-05-17" gives "2024-05". The page
    // therefore opens on the current month, and clearing the field shows all of them.
    l->month->set(today_local().substr(0, 7));
    l->type = bar_choice(bar, {"全部", "收入", "支出"}, 90);
    l->search = bar_search(bar, 180, "摘要搜索");
    page.search_fields["ledger"] = l->search->widget();
    const tk::Widget query = list_button(bar.widget(), "查询", ListButtonStyle::accent, 70, [&page, l] { load_ledger(page, l); });
    bar.add(query);
    // list_button's result goes into the bar, but load_ledger enables and disables the button
    // inside it, so that one is kept.
    l->query_btn = button_in(query);
    for (const auto& e : {*l->month, *l->search})
        e.widget().bind("<Return>", [&page, l](const auto&) { load_ledger(page, l); });
    if (page.can_write) {
        // Captures the local bar by reference and so may only be called while the tab is being
        // built; the click handlers take their own copy of the shared state.
        const auto right = [&](const char* text, ListButtonStyle style, std::function<void()> fn) {
            bar.add(list_button(bar.widget(), text, style, 80, std::move(fn)), tk::FlowRow::Side::right);
        };
        right("记收入", ListButtonStyle::dark, [&page, l] { ledger_form(page, l, "收入", std::nullopt); });
        right("记支出", ListButtonStyle::danger, [&page, l] { ledger_form(page, l, "支出", std::nullopt); });
        right("编辑", ListButtonStyle::soft, [&page, l] {
            if (const auto row = selected_row(page, *l)) ledger_form(page, l, "", row);
        });
        right("删除", ListButtonStyle::danger, [&page, l] { delete_selected(page, l); });
    }
    parts.tree.on_double_click([&page, l](const std::string& item) {
        for (const Json& row : l->items)
            if (record_text(row, "id") == item) return ledger_form(page, l, "", row);
    });
}

}  // namespace

// Both closures own the same LedgerPage, so what the builder creates is what the loader later
// fills.
void register_ledger_page(MainPage& page) {
    auto l = std::make_shared<LedgerPage>();
    page.builders["ledger"] = [&page, l](const tk::Widget& parent) { build_ledger_tab(page, l, parent); };
    page.loaders["ledger"] = [&page, l] { load_ledger(page, l); };
}

}  // namespace vamor::client::assistant
