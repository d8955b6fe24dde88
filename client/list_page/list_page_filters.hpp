// The filter row of the list page, the query its widgets make, and the village-group choices of
// the group filters.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/http_client.hpp"
#include "client/shell/page_catalogue.hpp"
#include "client/tk/flow_row.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/widget.hpp"

namespace vamor::client {

class MainPage;

// The filters of one kind's page. `hidden` holds values without a widget (age_min, age_max,
// death_from, death_to) that the statistics navigation sets (hold_filters): they hold while the
// page's own filters, search text included, stay as they were then (`held_view`), and until the
// next 查询 or visit from the menu (drop_held_filters).
struct ListFilters {
    std::optional<tk::Entry> building;
    std::map<std::string, tk::ComboBox> combos;  // gender, special, relation, life_status, group, service_status, flag
    std::map<std::string, std::string> hidden;
    std::vector<std::string> held_view;
};

// True when `kind` has a filter row.
bool has_filter_row(const std::string& kind);
// Fills `row` with the kind's filters and stores them in page.filter_vars[kind] (hidden values kept).
void build_filter_row(MainPage& page, const tk::FlowRow& row, const TabDef& def);
// The action slots the filter rows name.
std::vector<std::string> filter_row_action_names();

// The query of the kind's next load: q, page, page_size, online and the filters in force.
Params filter_params(const MainPage& page, const std::string& kind);

// Puts every filter of the kind's page back to its default: search and building empty, each choice
// its first ("全部…", 在世), no held value, page 1. Nothing for a page not built.
void reset_filters(MainPage& page, const std::string& kind);
// Holds `values` (age_min, age_max, death_from, death_to; empty ones left out) for the kind's
// next loads while its own filters stay as they are now.
void hold_filters(MainPage& page, const std::string& kind, const std::map<std::string, std::string>& values);
// The held values still in force (none once a filter of the page changed).
std::map<std::string, std::string> held_filters(const MainPage& page, const std::string& kind);
void drop_held_filters(MainPage& page, const std::string& kind);
// How the count line names the held values of a query: "按年龄 0-17岁", "按去世日期 2026-01-01 至
// 2026-03-31", joined by " · "; empty without any.
std::string held_filter_text(const Params& query);

// Re-reads the village groups into the group filters of the residents and households pages.
void refresh_group_filter_options(MainPage& page);

}  // namespace vamor::client
