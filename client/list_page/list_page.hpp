// The generic list page of the register kinds: residents, households, houses, village groups and
// the special lists shown as plain tables. Each kind gets a toolbar, an optional filter row and a
// table filled page by page (200 records) from /api/<kind>.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/shell/page_catalogue.hpp"
#include "client/http_client.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/tree.hpp"

namespace vamor::client {

class MainPage;

inline constexpr int kListPageSize = 200;
// Identifiers of the blank rows between households in the residents table: never a record id.
inline constexpr const char* kGapPrefix = "__gap__";

// The filters of one kind's page. `hidden` holds values without a widget (age_min, age_max,
// death_from, death_to) that the statistics navigation sets; they stay in force for every load,
// page and export of the kind until it clears them.
struct ListFilters {
    std::optional<tk::Entry> building;
    std::map<std::string, tk::ComboBox> combos;  // gender, special, relation, life_status, group, service_status, flag
    std::map<std::string, std::string> hidden;
};

// The widgets and paging state of one kind's built page.
struct ListPage {
    tk::Tree tree;
    tk::Entry search;
    std::optional<tk::Widget> page_label;  // residents, households, groups and houses only
    int page_no = 1;                       // the page asked for last, from 1
    std::int64_t total = 0;                // the last answer's total; 0 after a failed load
    std::uint64_t load_seq = 0;            // the load started last; older answers are dropped
    std::uint64_t shown_seq = 0;           // the load whose rows (or failure) the page shows in full
};

// The thirteen kinds that use this page, in TAB_DEFS order.
const std::vector<std::string>& LIST_KINDS();

// Registers the builder and loader of every kind the generic list page shows.
void register_list_pages(MainPage& page);

// Loads `kind`'s table with its current filters; `q` replaces the search text, `page_no` the stored
// page number. Does nothing when the kind's page was never built.
void load_list(MainPage& page, const std::string& kind, std::optional<std::string> q = std::nullopt,
               std::optional<int> page_no = std::nullopt);

// Moves the kind's page number by `step` (+1 or -1) within 1 and the last page of the stored total
// (no upper bound while the total is 0), then loads.
void list_page_step(MainPage& page, const std::string& kind, int step);

// The query of the kind's next load: q, page, page_size, online and the filters in force.
Params filter_params(const MainPage& page, const std::string& kind);

// Re-reads the village groups into the group filters of the residents and households pages.
void refresh_group_filter_options(MainPage& page);

// The selected rows of the kind's table that are records (gap rows left out); empty without a page.
std::vector<std::string> selected_record_ids(const MainPage& page, const std::string& kind);

// ---- Pure parts of the page (no Tk) --------------------------------------------------------------

// A cell: the value as text; missing, null, "", 0 and false give an empty cell.
std::string cell_text(const Json& value);
// The rows of one answer for `def`'s columns, with the residents' gap rows and the houses' map mark.
std::vector<tk::Row> list_rows(const TabDef& def, const Json& items);
// ⌈total ÷ 200⌉, at least 1.
int last_page(std::int64_t total);
// "共 {total} 条 · 第 {page_no}/{last} 页".
std::string paging_text(std::int64_t total, int page_no);
// The group_id a group-filter text sends: "none" for "未分组", the id of "12 · 名", else nothing.
std::optional<std::string> group_id_param(const std::string& choice);
// The choices of a group filter from a /api/groups/options answer.
std::vector<std::string> group_choices(const Json& answer);

}  // namespace vamor::client
