// Registered households (户籍户): the list, the household form's writes, land area, registration
// status marks, soft deletion and the duplicate check of household numbers.
#pragma once

#include <cstdint>
#include <string>

#include "api/app.hpp"
#include "api/paging.hpp"

namespace vamor::api {

struct HouseholdListQuery {
    std::string q;         // contains-match on number, head, house address and room, actual address, group
    std::string building;  // contains-match on the house's building
    std::string special;   // "dibao" | "tekun"
    std::string flag;      // "vacant" | "separated" | "normal"
    std::string group_id;  // digits, or "none" for households without a group
    Paging paging{};
};
// {total, items}: households not in the recycle bin, in group order, each with its house and group
// columns, living member_count, special_tags, flag_tags and the list address label as
// house_address, and what Paging::tell says. Also run in-process by the spreadsheet export.
Json list_households(const Services& s, const HouseholdListQuery& query);

// The household's `columns` (a fixed list); 404 "户籍户不存在" when there is none, or when it is in
// the recycle bin unless `with_deleted`.
db::Row require_household(db::Connection& conn, std::int64_t hid, const char* columns = "*",
                          bool with_deleted = false);

// The write lock (Connection::lock_for_write) under which a household number is checked free and
// then stored, by every route that stores one.
inline constexpr const char* kHouseholdNoLock = "households.household_no";

// Non-deleted households whose number is exactly the trimmed `household_no` (none for an empty
// number), leaving out `exclude_id` (0: none), as {id, household_no, head_name, house_id}.
std::vector<db::Row> find_household_no_dupes(db::Connection& conn, std::string_view household_no,
                                             std::int64_t exclude_id = 0);

// GET /api/households, the dossier routes (household_dossier.hpp), POST /api/households, PUT /api/households/{hid}, PUT …/land-area,
// PUT …/hukou-status, DELETE /api/households/{hid} (soft, with the current members).
void register_households(App& app, const Services& s);
// GET /api/check/household_no: {exists, items}.
void register_check_household_no(App& app, const Services& s);

}  // namespace vamor::api
