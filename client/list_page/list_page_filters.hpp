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
// death_from, death_to) that the statistics navigation sets; they stay in force for every load,
// page and export of the kind until it clears them.
struct ListFilters {
    std::optional<tk::Entry> building;
    std::map<std::string, tk::ComboBox> combos;  // gender, special, relation, life_status, group, service_status, flag
    std::map<std::string, std::string> hidden;
};

// True when `kind` has a filter row.
bool has_filter_row(const std::string& kind);
// Fills `row` with the kind's filters and stores them in page.filter_vars[kind] (hidden values kept).
void build_filter_row(MainPage& page, const tk::FlowRow& row, const TabDef& def);
// The action slots the filter rows name.
std::vector<std::string> filter_row_action_names();

// The query of the kind's next load: q, page, page_size, online and the filters in force.
Params filter_params(const MainPage& page, const std::string& kind);

// Re-reads the village groups into the group filters of the residents and households pages.
void refresh_group_filter_options(MainPage& page);

}  // namespace vamor::client
