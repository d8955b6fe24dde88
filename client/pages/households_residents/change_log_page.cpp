/*
 * Builds the change-history list and fills it from the service. The builder stores the table,
 * search field and action choice in one shared state, from which the loader and the query button
 * make the same request. The statistic hook resets the two filters without loading, so the rows
 * change at the next load.
 */
#include "client/pages/households_residents/change_log_page.hpp"

#include <memory>

#include "client/http_client.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/pages/households_residents/life_events.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/pages/households_residents/office_rows.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/runtime.hpp"
#include "common/change_labels.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

struct ChangeLogPage {
    std::shared_ptr<TablePage> table = std::make_shared<TablePage>();
    std::optional<tk::Entry> search;
    std::optional<tk::ComboBox> action;
};

// Returns early until the builder has made the widgets. The request is fixed to page 1 with 100
// rows, so further entries are reached by narrowing the search or the action.
void load_changes(MainPage& page, const std::shared_ptr<ChangeLogPage>& s) {
    if (!s->search) return;
    Params params{{"q", trim(s->search->value())}, {"page", "1"}, {"page_size", "100"}};
    // The choice holds the shown text while the service takes a code; for the all-actions entry or
    // an empty choice the parameter is left out, which means no filter.
    if (const std::string action = s->action->value(); !action.empty() && action != kAllActions)
        params.emplace_back("action", change_action_code(action));
    load_table(page, s->table, "change_logs", "/api/change_logs", params, [](const Json& c) { return change_log_row(c); });
}

}  // namespace

void register_change_log_page(MainPage& page) {
    // The closures below share this pointer by value, so the state outlives this call.
    auto s = std::make_shared<ChangeLogPage>();
    page.builders["change_logs"] = [&page, s](const tk::Widget& parent) {
        const BarAndTable parts = bar_and_table(
            parent,
            {text_column("created_at", "时间", 150, true), text_column("entity_type", "对象", 100),
             text_column("entity_id", "ID", 100, true), text_column("action", "动作", 100),
             text_column("field", "字段", 100), text_column("old_value", "旧值", 140), text_column("new_value", "新值", 140),
             text_column("detail", "说明", 140), text_column("operator", "操作人", 100)},
            18);
        s->table->tree = parts.tree;
        s->search = bar_search(parts.bar, 180, "搜索详情/操作人");
        page.search_fields["change_logs"] = s->search->widget();
        s->action = bar_choice(parts.bar, change_log_actions(), 150);
        parts.bar.add(list_button(parts.bar.widget(), "查询", ListButtonStyle::accent, 70, [&page, s] { load_changes(page, s); }));
        if (page.can_write)
            parts.bar.add(list_button(parts.bar.widget(), "迁入迁出", ListButtonStyle::dark, 100, [&page] { move_resident_dialog(page); }),
                          tk::FlowRow::Side::right);
    };
    page.loaders["change_logs"] = [&page, s] { load_changes(page, s); };
    // A statistic opens the whole history: search and action go back to their defaults.
    page.hooks.stat_filters["change_logs"] = [s](const StatFilters&) {
        // The hook is registered before the page is built, when both optionals are still empty.
        if (!s->search) return;
        s->search->set("");
        s->action->set(kAllActions);
    };
}

}  // namespace vamor::client
