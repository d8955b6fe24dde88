// The households of one village group in list order: the household number, a missing number read
// as an empty one, then the id. MariaDB cannot read "COALESCE(h.household_no, ''), h.id" from the
// (group_id, household_no) index and sorts every household of the group instead; split at the
// empty number, each stretch is that index's own order, so each is read only as far as a page
// needs and just those rows are sorted. Under the column's collation (trailing blanks ignored)
// text of blanks only equals the empty number and falls in the middle stretch.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/sql_in_list.hpp"
#include "api/storage/db.hpp"

namespace vamor::api {

struct NumberStretch {
    const char* condition;
    const char* order;
};

inline constexpr std::array<NumberStretch, 3> kNumberStretches{{
    {"h.household_no < ''", "h.household_no, h.id"},
    {"(h.household_no IS NULL OR h.household_no = '')", "h.id"},
    {"h.household_no > ''", "h.household_no, h.id"},
}};

// The ids of rows `offset` to `offset + limit` of one group's households in list order (as "id"),
// among those that `from_where` (" FROM … WHERE …", the households named h, the group's condition
// included) keeps with `params`.
inline std::vector<db::Row> group_households_in_order(db::Connection& conn, const std::string& from_where,
                                                      const db::Params& params, std::int64_t limit,
                                                      std::int64_t offset) {
    std::string sql = "SELECT id FROM (";
    db::Params all;
    for (const auto& stretch : kNumberStretches) {
        if (!all.empty()) sql += " UNION ALL ";
        sql += "(SELECT h.id AS id, COALESCE(h.household_no, '') AS k" + from_where + " AND " + stretch.condition +
               " ORDER BY " + stretch.order + " LIMIT %s)";
        all.insert(all.end(), params.begin(), params.end());
        all.push_back(limit + offset);
    }
    all.push_back(limit);
    all.push_back(offset);
    return conn.fetch_all(sql + ") s ORDER BY k, id LIMIT %s OFFSET %s", all);
}

// A condition on a household h of the list and its parameters, bound in order.
struct SqlCondition {
    std::string sql;
    db::Params params;
};

// That household h comes before a record of group `group` in a list ordered by group rank first:
// its group is ranked earlier, or ranked alike and `within` (the order after the group, with
// `within_params`) puts it first. `ranks` holds the groups' ids rank by rank, in list order;
// nullopt when none holds `group` (a group made after they were read).
inline std::optional<SqlCondition> before_in_group_order(const std::vector<std::vector<std::int64_t>>& ranks,
                                                         std::int64_t group, const std::string& within,
                                                         const db::Params& within_params) {
    SqlCondition out;
    for (const auto& rank : ranks) {
        if (std::find(rank.begin(), rank.end(), group) == rank.end()) {
            out.params.insert(out.params.end(), rank.begin(), rank.end());
            continue;
        }
        const std::size_t earlier = out.params.size();
        out.sql = "(" + (earlier == 0 ? std::string() : "h.group_id IN (" + placeholders(earlier) + ") OR ") +
                  "(h.group_id IN (" + placeholders(rank.size()) + ") AND " + within + "))";
        out.params.insert(out.params.end(), rank.begin(), rank.end());
        out.params.insert(out.params.end(), within_params.begin(), within_params.end());
        return out;
    }
    return std::nullopt;
}

}  // namespace vamor::api
