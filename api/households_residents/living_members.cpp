/*
 * Counts and reads the residents of households. The count for one household goes through the
 * grouped query for many, and both member reads share one ordering helper, so a change to either
 * shared part reaches its callers.
 */
#include "api/households_residents/living_members.hpp"

#include <algorithm>
#include <string>

#include "api/sql_in_list.hpp"
#include "api/services.hpp"

namespace vamor::api {

std::unordered_map<std::int64_t, std::int64_t> living_member_counts(db::Connection& conn,
                                                                    const db::Params& household_ids) {
    std::unordered_map<std::int64_t, std::int64_t> counts;
    // Without ids the condition would read IN (), which MySQL rejects as a syntax error.
    if (household_ids.empty()) return counts;
    for (const auto& row : conn.fetch_all("SELECT household_id, COUNT(*) AS n FROM residents WHERE household_id IN (" +
                                              placeholders(household_ids.size()) + ") AND " + kLivingResident +
                                              " GROUP BY household_id",
                                          household_ids))
        counts[json_int(row["household_id"])] = json_int(row["n"]);
    return counts;
}

std::int64_t living_member_count(db::Connection& conn, const Json& household_id) {
    const std::int64_t id = json_int(household_id);
    if (id <= 0) return 0;
    const auto counts = living_member_counts(conn, {id});
    const auto it = counts.find(id);
    // The grouped query returns no row for a household without living members, so a missing key
    // means 0.
    return it == counts.end() ? 0 : it->second;
}

namespace {

// The head is the relation written exactly "户主": MySQL's padded comparison would also take
// "户主 ", so the order is settled here.
std::vector<db::Row> head_first(std::vector<db::Row> rows) {
    // The partition must be stable to keep the id order from the query: ids 4, 7 and 9 with 7 as
    // head come out as 7, 4, 9.
    std::stable_partition(rows.begin(), rows.end(), [](const db::Row& r) { return r.value("relation", Json()) == "户主"; });
    return rows;
}

}  // namespace

// The suffix goes at the very end, after ORDER BY, where SQL expects a locking clause; it is
// pasted in as text, not bound.
std::vector<db::Row> living_members(db::Connection& conn, std::int64_t household_id, const char* lock_suffix) {
    return head_first(conn.fetch_all(std::string("SELECT * FROM residents WHERE household_id=%s AND ") +
                                         kLivingResident + " ORDER BY id" + lock_suffix,
                                     {household_id}));
}

std::vector<db::Row> household_members(db::Connection& conn, std::int64_t household_id, const char* lock_suffix) {
    return head_first(conn.fetch_all(
        std::string("SELECT * FROM residents WHERE household_id=%s AND deleted_at IS NULL ORDER BY id") + lock_suffix,
        {household_id}));
}

bool is_living_status(const Json& life_status) {
    return life_status.is_null() || life_status == "" || life_status == "在世";
}

}  // namespace vamor::api
