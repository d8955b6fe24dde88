// The households of one village group in list order: the household number, a missing number read
// as an empty one, then the id. MariaDB cannot read "COALESCE(h.household_no, ''), h.id" from the
// (group_id, household_no) index and sorts every household of the group instead; split at the
// empty number, each stretch is that index's own order, so each is read only as far as a page
// needs and just those rows are sorted. Under the column's collation (trailing blanks ignored)
// text of blanks only equals the empty number and falls in the middle stretch.
#pragma once

#include <array>
#include <cstdint>
#include <string>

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

}  // namespace vamor::api
