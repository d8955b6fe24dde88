/*
 * Shows the visits table and registers new visits through a dialog. register_visits_page stores a
 * builder, a loader and a statistics hook in the page's maps, all sharing one VisitsPage; the
 * builder creates the widgets, and loading does nothing until it has run. The dialog needs none of
 * that state: it posts the visit, closes and hands the answer to load_list_with_new.
 */
#include "client/pages/households_residents/visits_page.hpp"

#include <memory>

#include "client/http_client.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/pages/households_residents/office_rows.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/runtime.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

// Kept alive by the closures that share it. `search` is empty until the builder has run, and so
// tells whether the page is built.
struct VisitsPage {
    std::shared_ptr<TablePage> table = std::make_shared<TablePage>();
    std::optional<tk::Entry> search;
};

void load_visits(MainPage& page, const std::shared_ptr<VisitsPage>& s) {
    if (!s->search) return;
    // Requests the first 100 matches for the search text. The raw items are kept in
    // page.last_items under the same key as the table.
    load_table(page, s->table, "visits", "/api/visits", {{"q", trim(s->search->value())}, {"page", "1"}, {"page_size", "100"}},
               [](const Json& v) { return visit_row(v); },
               [&page](const Json& items) { page.last_items["visits"] = items; });
}

}  // namespace

void register_visits_page(MainPage& page) {
    auto s = std::make_shared<VisitsPage>();
    page.builders["visits"] = [&page, s](const tk::Widget& parent) {
        const BarAndTable parts = bar_and_table(
            parent,
            {text_column("visit_date", "日期", 110, true), text_column("visit_type", "类型", 110),
             text_column("head_name", "户主", 110), text_column("resident_name", "居民", 110),
             text_column("reason", "事由", 160), text_column("result", "结果", 160),
             text_column("staff_name", "经办人", 110), text_column("next_follow_date", "下次跟进", 110, true)},
            18);
        s->table->tree = parts.tree;
        // insert_or_assign lets a second run of the builder replace the tree of the first, where
        // insert would keep the old one.
        page.record_tables.insert_or_assign("visits", parts.tree);
        s->search = bar_search(parts.bar, 220, "搜索事由/结果/户主/居民");
        page.search_fields["visits"] = s->search->widget();
        parts.bar.add(list_button(parts.bar.widget(), "查询", ListButtonStyle::accent, 70, [&page, s] { load_visits(page, s); }));
        // Decided once, while the page is being built. add_visit_dialog tests can_write again
        // because it can be opened from elsewhere too.
        if (page.can_write)
            parts.bar.add(list_button(parts.bar.widget(), "登记巡查", ListButtonStyle::dark, 100, [&page] { add_visit_dialog(page); }),
                          tk::FlowRow::Side::right);
    };
    page.loaders["visits"] = [&page, s] { load_visits(page, s); };
    // A statistic opens every visit: the search goes.
    page.hooks.stat_filters["visits"] = [s](const StatFilters&) {
        // Only the text is emptied; this hook starts no load.
        if (s->search) s->search->set("");
    };
}

std::optional<VisitFormView> add_visit_dialog(MainPage& page, std::optional<std::int64_t> household_id,
                                              std::optional<std::int64_t> resident_id) {
    if (!page.can_write) {
        page_message(page, "提示", "只读账号无登记权限", "warning");
        return std::nullopt;
    }
    VisitFormView v;
    v.shell = dialog_shell(page, "登记巡查", "680x560");
    static const std::pair<const char*, const char*> labels[] = {
        {"household_id", "户籍户ID"},
        {"resident_id", "居民ID(可空)"},
        {"visit_date", "日期*(YYYY-MM-DD)"},
        {"visit_type", "类型(巡查/核查/其他)"},
        {"reason", "事由"},
        {"result", "结果"},
        {"next_follow_date", "下次跟进日期"},
        {"staff_name", "经办人"},
        {"remark", "备注"},
    };
    FormColumns columns(v.shell.box);
    for (const auto& [key, label] : labels) entry(columns.next(), label, v.fields, key, FormColumns::kEntryWidth);
    if (household_id) v.fields.at("household_id").set(std::to_string(*household_id));
    if (resident_id) v.fields.at("resident_id").set(std::to_string(*resident_id));
    // These values are suggestions: they sit in ordinary entries, and the save reads whatever the
    // entries hold then.
    v.fields.at("visit_date").set(today_local());
    v.fields.at("visit_type").set("巡查");
    std::string staff = record_text(page.user, "display_name");
    // An account without a display name is entered under its username.
    if (staff.empty()) staff = record_text(page.user, "username");
    v.fields.at("staff_name").set(staff);

    // The button is made by the call that takes its command: the command finds it here.
    const auto save = std::make_shared<tk::Widget>();
    v.save = primary_btn(v.shell.card, "保存", [&page, life = page.life(), shell = v.shell, fields = v.fields, save] {
        if (!life.alive()) return;
        Json body;
        try {
            // visit_body reads the texts by the keys of `labels`. What it throws is shown over the
            // dialog, which stays open with its texts, and no request is sent.
            body = visit_body(field_texts(fields));
        } catch (const std::exception& e) {
            return show_failure(shell.window, zh_err(e.what()));
        }
        save_from_form(
            page, shell, *save, [body] { return api().post("/api/visits", body); },
            [&page, shell](const Json& created) {
                // Closed here and not by save_from_form (`closes` is false below), so that the
                // dialog is gone before the list reloads and the message appears.
                shell.close();
                load_list_with_new(page, "visits", created);
                page_message(page, "完成", "已登记");
            },
            {.closes = false});
    });
    *save = v.save;
    return v;
}

}  // namespace vamor::client
