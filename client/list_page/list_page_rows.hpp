// What a list table shows, computed without Tk: cells, rows with the residents' household gaps,
// paging texts and the village-group choices of the group filters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/shell/page_catalogue.hpp"
#include "client/tk/tree.hpp"
#include "common/json.hpp"

namespace vamor::client {

inline constexpr int kListPageSize = 200;
// Identifiers of the blank rows between households in the residents table: never a record id.
inline constexpr const char* kGapPrefix = "__gap__";

// The thirteen kinds that use this page, in TAB_DEFS order.
const std::vector<std::string>& LIST_KINDS();

// The row id of a record: its "id" as text ("" without one); also of a create call's answer.
std::string record_row_id(const Json& item);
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
