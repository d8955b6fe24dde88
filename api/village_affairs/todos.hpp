// The to-do list, derived from the register on every request and the same for every user: open
// disputes, visits whose follow-up date has passed, and households with living members but no
// living head.
#pragma once

#include <string>
#include <vector>

#include "api/storage/db.hpp"

namespace vamor::api {

struct Todos {
    Json items = Json::array();     // every to-do, most urgent first
    Json summary = Json::object();  // type -> count, in the order the types first occur in `items`
};

// Households not deleted with at least one living member and no living member whose relation is
// 户主: id, household_no, head_name, highest id first, at most `limit`. Throws db::DbError.
std::vector<db::Row> households_without_living_head(db::Connection& conn, int limit);

// At most 50 of each source, sorted by priority and type (query order kept among equals). `today`
// is YYYY-MM-DD: a follow-up dated today is not overdue yet. Throws db::DbError.
Todos collect_todos(db::Connection& conn, const std::string& today);

}  // namespace vamor::api
