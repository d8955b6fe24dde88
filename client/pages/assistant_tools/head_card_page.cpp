/*
 * Runs the head_card tab: a filtered list of bank card records with a status count bar, a form for
 * adding and editing, a resident picker, deletion, sync and export. load_head_cards fetches the
 * list and the summary together, keeps the records in the shared HeadCardPage and fills the table
 * from them. Editing reads its record from that kept list without a new request, while the picker
 * prefills the same form from a resident. Saving, deleting and syncing pass a reload as their
 * follow-up. A press on a status button goes through the page's statistic navigation, whose hook
 * sets the filter boxes.
 */
#include "client/pages/assistant_tools/head_card_page.hpp"

#include <algorithm>
#include <memory>

#include "client/list_page/compare_import.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/assistant_tools/assistant_parts.hpp"
#include "client/pages/assistant_tools/assistant_rules.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "common/text.hpp"

namespace vamor::client::assistant {
namespace {

// The optionals are empty until build_head_card_tab has run; load_head_cards and the statistic
// hook test for that.
struct HeadCardPage {
    std::optional<tk::Tree> tree;
    std::optional<tk::Entry> search;
    std::optional<tk::ComboBox> group, status;
    std::optional<tk::FlowRow> status_bar;
    tk::Widget count_lbl, query_btn, export_btn, sync_btn;
    // The records behind the table's rows, replaced as a whole by each accepted load. loaded_row
    // searches them for the form and the delete prompt.
    Json items = Json::array();
    // Number of the newest load; answers with another number are dropped.
    std::uint64_t load_seq = 0;
};
using Cards = std::shared_ptr<HeadCardPage>;

Params filter_params(const HeadCardPage& c) { return head_card_params(c.search->value(), c.group->value(), c.status->value()); }

void load_head_cards(MainPage& page, const Cards& c);

// The count line and the status buttons, made anew on every load (the old ones destroyed).
void rebuild_counts(MainPage& page, const Cards& c, const std::string& total, const Json& summary) {
    // This destroys the old label as well, so count_lbl must be given the new one right after.
    c->status_bar->clear();
    c->count_lbl = line_label(c->status_bar->widget(), "共 " + total + " 人", 13, "ink");
    c->status_bar->add(c->count_lbl);
    // The summary is null when its request failed. The count line is then shown without any status
    // buttons.
    if (!summary.is_object()) return;
    const Json statuses = summary.value("by_status", Json::array());
    // Right items stand from the right edge leftwards: the last status first keeps the summary's order.
    for (auto it = statuses.rbegin(); it != statuses.rend(); ++it) {
        const std::string status = record_text(*it, "status");
        const std::string text = status + " " + record_text(*it, "count");
        // Going through stat_goto instead of setting the box here lets the stat_filters hook reset
        // search and group too. The status is captured by value, as it lives only for this turn of
        // the loop.
        c->status_bar->add(list_button(c->status_bar->widget(), text, ListButtonStyle::soft, 70,
                                       [&page, status] { page.stat_goto("head_card", StatFilters{.status = status}); }),
                           tk::FlowRow::Side::right);
    }
}

void load_head_cards(MainPage& page, const Cards& c) {
    // The loader may be called before the tab is built, when there are no boxes to read.
    if (!c->tree) return;
    const std::uint64_t seq = ++c->load_seq;
    const Params params = filter_params(*c);
    enable(c->query_btn, false);
    struct Answer {
        Json list, summary;
    };
    page.run_async(
        [params] {
            // A failure of the list request is not caught here, so it fails the whole load. The
            // summary is an extra: its failure is swallowed and leaves the null set here.
            Answer a{api().get("/api/head-cards", params), nullptr};
            try {
                a.summary = api().get("/api/head-cards/summary");
            } catch (const std::exception&) {
            }
            return a;
        },
        [&page, c, seq, query = with_query("/api/head-cards", params)](tk::Result<Answer> r) {
            // An overtaken answer leaves before the button is enabled, since the newer load is
            // still out.
            if (seq != c->load_seq) return;
            enable(c->query_btn, true);
            if (!r.ok()) return page.load_failed("head_card", r.error(), [c, seq] { return c->load_seq != seq; });
            const Answer& a = r.value();
            std::vector<std::string> groups{kAllGroups};
            for (const Json& g : a.list.value("filters", Json::object()).value("groups", Json::array()))
                if (const std::string name = value_text(g); !name.empty()) groups.push_back(name);
            // Kept before the list is replaced. A group that the answer no longer offers falls
            // back to kAllGroups.
            const std::string chosen = c->group->value();
            c->group->set_values(groups);
            c->group->set(std::find(groups.begin(), groups.end(), chosen) != groups.end() ? chosen : kAllGroups);
            rebuild_counts(page, c, record_text(a.list, "total"), a.summary);
            // Stored before the rows are made, so the row ids in the table and the records
            // loaded_row searches come from the same answer.
            c->items = a.list.value("items", Json::array());
            std::vector<tk::Row> rows;
            rows.reserve(c->items.size());
            // The record's id as text becomes the row id: loaded_row compares it, and
            // delete_selected puts it into the path.
            for (const Json& item : c->items) rows.push_back({head_card_row(item), {}, record_text(item, "id")});
            c->tree->show(std::move(rows), query);
        });
}

// The loaded row of `id`; none when the list no longer holds it.
std::optional<Json> loaded_row(const HeadCardPage& c, const std::string& id) {
    // Compares ids as text, because the table knows them only in that form. The record is returned
    // as a copy, so an open form does not depend on later loads.
    for (const Json& item : c.items)
        if (record_text(item, "id") == id) return item;
    return std::nullopt;
}

void head_card_form(MainPage& page, const Cards& c, const Json& values) {
    // The id decides between editing and adding. The values from pick_resident hold no `id`, so
    // they open the form as a new record.
    const auto id = id_of(values);
    const DialogShell shell = dialog_shell(page, id ? "编辑一卡通" : "新增一卡通", "680x520");
    auto fields = std::make_shared<FieldMap>();
    FormColumns columns(shell.box);
    // `account` is a key of the form only. Stored records keep the number under card_no or
    // bank_account, which is why the filling loop leaves it out.
    static const std::pair<const char*, const char*> kFields[] = {
        {"head_name", "姓名*"},          {"group_name", "村民小组"},
        {"id_card", "身份证"},           {"phone", "手机"},
        {"account", "银行账号（一卡通）"}, {"bank_name", "开户行"},
        {"status", "状态(正常/未登记/挂失/注销)"}, {"household_id", "关联户籍户ID(可空)"},
        {"resident_id", "关联居民ID(可空)"}, {"remark", "备注"}};
    for (const auto& [key, label] : kFields) entry(columns.next(), label, *fields, key, FormColumns::kEntryWidth);
    for (const char* key : {"head_name", "group_name", "id_card", "phone", "bank_name", "status", "household_id",
                            "resident_id", "remark"})
        if (const std::string v = record_text(values, key); !v.empty()) fields->at(key).set(v);
    // card_no is preferred; bank_account is used only when card_no is empty.
    std::string account = record_text(values, "card_no");
    if (account.empty()) account = record_text(values, "bank_account");
    if (!account.empty()) fields->at("account").set(account);
    // Defaults are for new records only, and only for fields the given values left empty. Editing
    // a record with a blank status keeps it blank.
    if (!id) {
        if (field_text(*fields, "status").empty()) fields->at("status").set("正常");
        if (field_text(*fields, "bank_name").empty()) fields->at("bank_name").set("农村信用社");
    }
    // Filled by the assignment below, so the click handler can reach the button it belongs to.
    auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "保存", [&page, c, shell, fields, button, id] {
        // The body is made by a closure, so it holds the field texts as they are when save_record
        // calls it, not as they were when the form opened.
        save_record(
            page, shell, *button,
            [fields] {
                const auto texts = field_texts(*fields);
                return head_card_body(Texts(texts.begin(), texts.end()));
            },
            "/api/head-cards", id, *c->tree, [&page, c] { load_head_cards(page, c); });
    });
}

void pick_resident(MainPage& page, const Cards& c) {
    const DialogShell shell = dialog_shell(page, "从居民新增一卡通", "580x520");
    line_label(shell.box, "搜索并选择居民，再填写银行账号", 12, "ink2").pack({"-fill", "x", "-pady", tk::Obj::list({0, 8})});
    const tk::FlowRow bar(shell.box);
    bar.widget().pack({"-fill", "x", "-pady", tk::Obj::list({0, 8})});
    const tk::Widget search_box = tk::min_box(bar.widget(), 260, 36);
    const tk::Entry search(search_box, "姓名/身份证/手机", 1);
    tk::fill_box(search_box, search.widget(), search.text_need());
    bar.add(search_box);
    // A plain text widget serves as the list: one line for a resident, with the line of the cursor
    // as the choice.
    const tk::Widget results = tk::create(shell.box, "text",
                                          {"-height", 12, "-width", 60, "-wrap", "none", "-font", page.rt().font(font(12)),
                                           "-relief", "solid", "-borderwidth", 1, "-highlightthickness", 0});
    results.pack({"-fill", "both", "-expand", 1});
    // Shared by the search answers and the pick button, which both run after this function has
    // returned. Its order must stay that of the lines in `results`.
    auto found = std::make_shared<Json>(Json::array());
    auto seq = std::make_shared<std::uint64_t>(0);
    auto run_search = [&page, shell, search, results, found, seq] {
        // Numbers the searches of this dialog, so a slow answer to an earlier text cannot replace
        // the result of a later one.
        const std::uint64_t mine = ++*seq;
        page.run_async([q = trim(search.value())] { return api().get("/api/residents", {{"q", q}, {"page_size", "80"}}); },
                       [&page, shell, results, found, seq, mine](tk::Result<Json> r) {
                           // The dialog may be closed while a search is out; the widget is then
                           // gone and must not be called.
                           if (mine != *seq || !results.exists()) return;
                           if (!r.ok()) return failure(page, zh_err(r.error()), shell.window);
                           *found = r.value().value("items", Json::array());
                           // A Tk text widget ignores insert and delete while disabled. It is
                           // opened for the refill and disabled again afterwards, so the user
                           // cannot type into the list.
                           results.configure({"-state", "normal"});
                           results.call({"delete", "1.0", "end"});
                           // One line a resident, in the order of `found`.
                           for (const Json& p : *found)
                               results.call({"insert", "end",
                                             "#" + record_text(p, "id") + " " + record_text(p, "name") + " " +
                                                 record_text(p, "id_card") + " " + record_text(p, "phone") + "\n"});
                           // Puts the cursor on the first line, so the pick button without a click
                           // takes the first resident found.
                           results.call({"mark", "set", "insert", "1.0"});
                           results.configure({"-state", "disabled"});
                       });
    };
    bar.add(list_button(bar.widget(), "查询", ListButtonStyle::accent, 70, run_search));
    search.widget().bind("<Return>", [run_search](const auto&) { run_search(); });
    primary_btn(shell.card, "选中并填写", [&page, c, shell, results, found] {
        // The line of the cursor ("line.column", lines from 1) is the resident of that place in `found`.
        const std::string at = results.call({"index", "insert"}).text();
        const auto line = whole_text(at.substr(0, at.find('.')));
        if (!line || *line < 1 || static_cast<std::size_t>(*line) > found->size())
            return notice(page, "请先点选一行居民", shell.window);
        const Json p = (*found)[static_cast<std::size_t>(*line - 1)];
        // `p` is a copy, so the picker can close before the form opens and the two dialogs do not
        // stack.
        shell.close();
        head_card_form(page, c,
                       Json{{"head_name", p.value("name", Json(""))},
                            {"id_card", p.value("id_card", Json(""))},
                            {"phone", p.value("phone", Json(""))},
                            {"household_id", p.value("household_id", Json(nullptr))},
                            {"resident_id", p.value("id", Json(nullptr))},
                            {"group_name", p.value("group_name", Json(""))},
                            {"status", "正常"},
                            {"bank_name", "农村信用社"}});
    });
    // Lists residents as soon as the dialog opens, with an empty search text.
    run_search();
}

std::optional<std::string> selected_id(MainPage& page, const HeadCardPage& c) {
    const auto chosen = c.tree->selection();
    // With nothing selected the notice is shown here, so callers simply return on an empty result.
    if (chosen.empty()) {
        notice(page, "请先选择一条记录");
        return std::nullopt;
    }
    return chosen.front();
}

void edit_selected(MainPage& page, const Cards& c) {
    const auto id = selected_id(page, *c);
    if (!id) return;
    const auto row = loaded_row(*c, *id);
    // The selected id has no record in the kept list, so there is nothing to fill the form with.
    if (!row) return notice(page, "请先刷新列表");
    head_card_form(page, c, *row);
}

void delete_selected(MainPage& page, const Cards& c) {
    const auto id = selected_id(page, *c);
    if (!id) return;
    const auto row = loaded_row(*c, *id);
    // The record is needed only for the name in the question; without one the id stands in. The
    // deletion itself goes by the id.
    std::string name = row ? record_text(*row, "head_name") : std::string();
    if (name.empty()) name = *id;
    if (!tk::ask_to_destroy(page.rt(), {.title = "确认", .text = "删除一卡通「" + name + "」？",
                                        .icon = "question", .parent = {}}))
        return;
    // No handle of the 删除 button is kept, so an empty widget is passed in its place.
    send_from_page(page, {}, [id = *id] { return api().del("/api/head-cards/" + id); },
                   [&page, c](const Json&) { load_head_cards(page, c); });
}

void sync_from_residents(MainPage& page, const Cards& c) {
    // Asked first, because one press can create records for many residents. The counts of created
    // and skipped ones come from the answer.
    if (!ask(page, "按全部在世居民批量补建一卡通档案？\n（已有身份证/居民关联的会跳过，银行账号需自行填写）")) return;
    send_from_page(page, c->sync_btn, [] { return api().post("/api/head-cards/sync-from-residents", nullptr, 120); },
                   [&page, c](const Json& a) {
                       done_box(page, "新建 " + record_text(a, "created") + " 人，跳过 " + record_text(a, "skipped") + " 人");
                       load_head_cards(page, c);
                   });
}

void build_head_card_tab(MainPage& page, const Cards& c, const tk::Widget& parent) {
    // The order must match the values of head_card_row, which are placed by position. The second
    // bar carries the counts and status buttons.
    BarsAndTable parts = bars_and_table(parent, 2,
                                        {text_column("id", "编号", 70), text_column("group_name", "村民小组", 120),
                                         text_column("head_name", "姓名", 90), text_column("id_card", "身份证号", 170, true),
                                         text_column("phone", "手机号", 110, true),
                                         text_column("account", "银行账号", 170, true),
                                         text_column("bank_name", "开户行", 110), text_column("status", "状态", 70)},
                                        6);
    const tk::FlowRow& bar = parts.bars[0];
    c->tree = parts.tree;
    // One row at a time, since editing and deleting use only the first selected id.
    parts.tree.view().configure({"-selectmode", "browse"});
    c->search = bar_search(bar, 200, "姓名/身份证/银行账号");
    page.search_fields["head_card"] = c->search->widget();
    c->group = bar_choice(bar, {kAllGroups}, 130);
    c->status = bar_choice(bar, HEAD_CARD_STATUSES(), 100);
    const tk::Widget& row = bar.widget();
    const tk::Widget query = list_button(row, "查询", ListButtonStyle::accent, 70, [&page, c] { load_head_cards(page, c); });
    bar.add(query);
    c->query_btn = button_in(query);
    // export_btn is set a few lines further down. The closure reads it, and the filter boxes, at
    // the click, when both are in place.
    const tk::Widget exp = list_button(row, "导出", ListButtonStyle::soft, 70, [&page, c] {
        export_xlsx(page, c->export_btn, "导出一卡通", "一卡通.xlsx", "/api/head-cards/export", filter_params(*c));
    });
    bar.add(exp);
    c->export_btn = button_in(exp);
    c->search->widget().bind("<Return>", [&page, c](const auto&) { load_head_cards(page, c); });
    if (page.can_write) {
        bar.add(list_button(row, "对比导入", ListButtonStyle::soft, 90,
                            [&page] { compare_import_kind(page, "head_onecards"); }));
        // Added first on the right side, so it stands outermost; 删除, added last, is the innermost
        // of the right group.
        const tk::Widget sync = list_button(row, "从居民同步", ListButtonStyle::dark, 100, [&page, c] { sync_from_residents(page, c); });
        bar.add(sync, tk::FlowRow::Side::right);
        c->sync_btn = button_in(sync);
        bar.add(list_button(row, "从居民新增", ListButtonStyle::soft, 100, [&page, c] { pick_resident(page, c); }),
                tk::FlowRow::Side::right);
        bar.add(list_button(row, "编辑", ListButtonStyle::soft, 70, [&page, c] { edit_selected(page, c); }),
                tk::FlowRow::Side::right);
        bar.add(list_button(row, "删除", ListButtonStyle::danger, 70, [&page, c] { delete_selected(page, c); }),
                tk::FlowRow::Side::right);
    }
    // rebuild_counts clears and refills this bar on each accepted load, so the label made here
    // shows only until the first one.
    c->status_bar = parts.bars[1];
    c->count_lbl = line_label(c->status_bar->widget(), "共 0 人", 13, "ink");
    c->status_bar->add(c->count_lbl);
    // Uses the id of the row that was clicked, not the selection. An id missing from the kept list
    // does nothing, where edit_selected would show a notice.
    parts.tree.on_double_click([&page, c](const std::string& item) {
        if (const auto row = loaded_row(*c, item)) head_card_form(page, c, *row);
    });
}

}  // namespace

void register_head_card_page(MainPage& page) {
    // One state for the builder, the loader and the statistic hook; each closure holds a share in
    // it.
    auto c = std::make_shared<HeadCardPage>();
    page.builders["head_card"] = [&page, c](const tk::Widget& parent) { build_head_card_tab(page, c, parent); };
    page.loaders["head_card"] = [&page, c] { load_head_cards(page, c); };
    // The statistic navigation sets the status (or none) once the page is shown, and built; search
    // and group go back to their defaults.
    page.hooks.stat_filters["head_card"] = [c](const StatFilters& f) {
        // The boxes do not exist before the build, so there is nothing to set yet.
        if (!c->search) return;
        c->search->set("");
        c->group->set(kAllGroups);
        // An empty status means no status filter, which the box shows as kAllStatuses. The hook
        // only sets the boxes and starts no load itself.
        c->status->set(f.status.empty() ? kAllStatuses : f.status);
    };
}

}  // namespace vamor::client::assistant
