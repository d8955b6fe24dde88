// The generic list page of the register kinds: residents, households, houses, village groups and
// the special lists shown as plain tables. Each kind gets a toolbar, an optional filter row and a
// table filled page by page (200 records) from /api/<kind>. Its parts: list_page_toolbar.hpp,
// list_page_filters.hpp and list_page_rows.hpp.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/list_page/list_page_filters.hpp"
#include "client/list_page/list_page_rows.hpp"
#include "client/shell/page_catalogue.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/tree.hpp"

namespace vamor::client {

class MainPage;

// The widgets and paging state of one kind's built page.
struct ListPage {
    tk::Tree tree;
    tk::Entry search;
    // Residents, households, groups and houses only: the paging text, "加载中…" while a load runs,
    // or why the last load failed ("户籍户列表加载失败：…").
    std::optional<tk::Widget> page_label;
    int page_no = 1;                       // the page asked for last, from 1
    std::int64_t total = 0;                // the last answer's total; 0 after a failed load
    std::uint64_t load_seq = 0;            // the load started last; older answers are dropped
    std::uint64_t shown_seq = 0;           // the load whose rows (or failure) the page shows in full
    std::uint64_t answers_dropped = 0;     // answers of older loads that came after a newer load started
};

// Every action slot the page's toolbars, filter rows and double-clicks name.
std::vector<std::string> list_page_action_names();

// Registers the builder and loader of every kind the generic list page shows.
void register_list_pages(MainPage& page);

// Loads `kind`'s table with its current filters; `q` replaces the search text, `page_no` the stored
// page number. A page of its own (the change history …) runs its loader instead. Does nothing when
// the kind's page was never built.
void load_list(MainPage& page, const std::string& kind, std::optional<std::string> q = std::nullopt,
               std::optional<int> page_no = std::nullopt);

// Loads `kind`'s table after its add form created a record (`created`, the service's answer with
// the record's id): the page that holds the record under the page's filters, with the record
// selected and scrolled into view; when the filters leave it out, the page asked for and a box
// "已新增，当前筛选不含该记录". A page of its own takes part when it put its table in
// MainPage::record_tables (its record is selected when its load shows it). The save is told
// whatever the load does: "已保存" on the main page's title line until a few seconds after the
// load ended.
void load_list_with_new(MainPage& page, const std::string& kind, const Json& created);

// Moves the kind's page number by `step` (+1 or -1) within 1 and the last page of the stored total
// (no upper bound while the total is 0), then loads.
void list_page_step(MainPage& page, const std::string& kind, int step);

// The selected rows of the kind's table that are records (gap rows left out); empty without a page.
std::vector<std::string> selected_record_ids(const MainPage& page, const std::string& kind);

}  // namespace vamor::client
