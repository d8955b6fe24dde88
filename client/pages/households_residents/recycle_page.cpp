/*
 * Lists deleted residents and households, restores or purges the selected ones, and moves rows of
 * the ordinary lists into the bin. The page's builder, loader and buttons share one RecyclePage,
 * which the builder fills. Each action reads the selection first and hands a copy to
 * page.run_async. The first callback there makes the service calls, and the second ends the
 * working note, reports the result and reloads the list. Both destructive actions ask before
 * anything is sent.
 */
#include "client/pages/households_residents/recycle_page.hpp"

#include <memory>

#include "client/http_client.hpp"
#include "client/list_page/list_page.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/pages/households_residents/office_rows.hpp"
#include "client/shell/action_names.hpp"
#include "client/shell/main_page.hpp"
#include "client/shell/working_note.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client {
namespace {

// Created at registration, before any widget exists: `type` and the table's tree stay empty until
// the builder has run, so the functions below test them first.
struct RecyclePage {
    std::shared_ptr<TablePage> table = std::make_shared<TablePage>();
    std::optional<tk::ComboBox> type;
};

void load_recycle(MainPage& page, const std::shared_ptr<RecyclePage>& s) {
    // Without the type combo there is no filter to read, so a load before the page is built does
    // nothing.
    if (!s->type) return;
    // Asks for a single page of up to 200 rows, filtered by the entity type behind the combo's
    // shown text.
    load_table(page, s->table, "recycle", "/api/recycle", {{"entity_type", recycle_entity_type(s->type->value())}, {"page_size", "200"}},
               recycle_row);
}

// Sends `path` for the residents, then the households of the selection, on a worker (a note on the
// page meanwhile); the report lines of the calls made, or the first failure.
void run_on_selection(MainPage& page, const std::shared_ptr<RecyclePage>& s, const RecycleSelection& sel,
                      const std::string& path, const std::string& verb, const char* count_key) {
    auto finished = show_working(page.widget(), "正在" + verb + "…");
    // The worker gets its own copies of the selection and texts, but only the pointer of
    // `count_key`. Callers must pass text that outlives the call, as the string literals below do.
    page.run_async(
        [sel, path, verb, count_key] {
            std::string report;
            for (const auto& [type, ids] : {std::pair{std::string("resident"), sel.residents},
                                            std::pair{std::string("household"), sel.households}}) {
                // Each type needs its own call, and a type with nothing selected is left out of
                // both the calls and the report.
                if (ids.empty()) continue;
                const Json answer = api().post(path, Json{{"entity_type", type}, {"ids", ids}});
                report += (report.empty() ? "" : "\n") + recycle_report_line(type, verb, answer, count_key);
            }
            return report;
        },
        [&page, s, finished](tk::Result<std::string> r) {
            finished();
            if (!r.ok()) return page_message(page, "失败", zh_err(r.error()), "error");
            page_message(page, "完成", r.value());
            load_recycle(page, s);
        });
}

// Sorts the selected rows into resident and household ids; before the tree exists the result is
// empty, which callers treat as nothing selected.
RecycleSelection selection(const std::shared_ptr<RecyclePage>& s) {
    return s->table->tree ? recycle_selection(s->table->items, s->table->tree->selection()) : RecycleSelection{};
}

void restore_recycle_selected(MainPage& page, const std::shared_ptr<RecyclePage>& s) {
    const RecycleSelection sel = selection(s);
    if (sel.residents.empty() && sel.households.empty()) return page_message(page, "提示", "请先选择要恢复的记录");
    run_on_selection(page, s, sel, "/api/recycle/restore", "恢复", "restored");
}

void purge_recycle_selected(MainPage& page, const std::shared_ptr<RecyclePage>& s) {
    // Checked here as well as where the button is made, so the function does nothing for other
    // accounts however it is reached.
    if (!page.is_admin) return;
    // Taken once, before the question, so the records the user is asked about are the very ones
    // sent.
    const RecycleSelection sel = selection(s);
    if (sel.residents.empty() && sel.households.empty()) return page_message(page, "提示", "请先选择要彻底删除的记录");
    if (!tk::ask_to_destroy(page.rt(), {.title = "危险操作", .text = recycle_purge_question(sel),
                                        .icon = "question", .parent = {}}))
        return;
    run_on_selection(page, s, sel, "/api/recycle/purge", "清除", "purged");
}

}  // namespace

void register_recycle_page(MainPage& page) {
    // The lambdas share ownership of this state, so it lives on after this function returns. They
    // hold `page` by reference, which must therefore outlive them.
    auto s = std::make_shared<RecyclePage>();
    page.builders["recycle"] = [&page, s](const tk::Widget& parent) {
        const BarAndTable parts = bar_and_table(parent,
                                                {text_column("type", "类型", 80), text_column("id", "编号", 70, true),
                                                 text_column("name", "名称/户号", 360), text_column("deleted_at", "删除时间", 160, true)},
                                                18);
        // Lets the user select several rows at once; restore and purge work on the whole
        // selection.
        parts.tree.view().configure({"-selectmode", "extended"});
        // Hands the tree to the shared table, which selection() reads.
        s->table->tree = parts.tree;
        const tk::Widget& row = parts.bar.widget();
        parts.bar.add(list_button(row, "刷新", ListButtonStyle::accent, 70, [&page, s] { load_recycle(page, s); }));
        s->type = bar_choice(parts.bar, {std::begin(kRecycleTypes), std::end(kRecycleTypes)}, 110,
                             [&page, s](const std::string&) { load_recycle(page, s); });
        // The buttons depend on the account's rights at the time the page is built: purge for
        // administrators, restore for accounts that can write.
        if (page.is_admin)
            parts.bar.add(list_button(row, "彻底删除", ListButtonStyle::danger, 90, [&page, s] { purge_recycle_selected(page, s); }),
                          tk::FlowRow::Side::right);
        if (page.can_write)
            parts.bar.add(list_button(row, "恢复选中", ListButtonStyle::dark, 90, [&page, s] { restore_recycle_selected(page, s); }),
                          tk::FlowRow::Side::right);
    };
    page.loaders["recycle"] = [&page, s] { load_recycle(page, s); };
    page.install_action(action::soft_delete_selected, [&page](const std::string& kind) { soft_delete_selected(page, kind); });
}

void soft_delete_selected(MainPage& page, const std::string& kind) {
    // `kind` goes straight into the request path below, so only the two lists that support
    // deletion pass.
    if (kind != "residents" && kind != "households") return;
    const std::vector<std::string> ids = selected_record_ids(page, kind);
    if (ids.empty()) return page_message(page, "提示", "请先选中要删除的记录");
    if (!tk::ask_to_destroy(page.rt(), {.title = "确认软删除", .text = soft_delete_question(kind, ids.size()),
                                        .icon = "question", .parent = {}}))
        return;
    auto finished = show_working(page.widget(), "正在移入回收站…");
    page.run_async(
        [kind, ids] {
            std::vector<std::string> failures;
            // One call per record, such as /api/residents/12 for id 12. Errors are caught inside
            // the loop, so a refused record does not keep the later ones from being tried.
            for (const std::string& id : ids) {
                try {
                    api().del("/api/" + kind + "/" + id);
                } catch (const std::exception& e) {
                    failures.push_back("#" + id + " " + zh_err(e.what()));
                }
            }
            return failures;
        },
        [&page, kind, finished](tk::Result<std::vector<std::string>> r) {
            finished();
            // Failures of single records arrive as a value; this branch is for an error that
            // escaped the loop.
            if (!r.ok()) return page_message(page, "失败", zh_err(r.error()), "error");
            if (r.value().empty())
                page_message(page, "完成", "已移入回收站");
            else
                page_message(page, "部分失败", soft_delete_failures(r.value()), "warning");
            // Reloads after a partial failure too, since some of the rows may have been moved.
            load_list(page, kind);
        });
}

}  // namespace vamor::client
