// Who counts as living in the register: a resident who is not deleted and whose life status is
// empty or "在世". Every member count and every count of the living population uses this rule.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "api/storage/db.hpp"

namespace vamor::api {

// The condition on a row of `residents` (without a table alias) that holds for a living resident.
inline constexpr const char* kLivingResident = "deleted_at IS NULL AND (life_status IS NULL OR life_status='在世')";

// Living members of each household of `household_ids`, in one query; households without living
// members are left out. Throws db::DbError.
std::unordered_map<std::int64_t, std::int64_t> living_member_counts(db::Connection& conn,
                                                                    const db::Params& household_ids);
// Living members of one household: 0 for an id that is not a positive integer.
std::int64_t living_member_count(db::Connection& conn, const Json& household_id);

// The living members' rows of one household, the head first, then by id. `lock_suffix` is appended
// to the read (db::locking_read inside a transaction that changes the members).
std::vector<db::Row> living_members(db::Connection& conn, std::int64_t household_id, const char* lock_suffix = "");
// Every member of one household not in the recycle bin, the deceased included, in the same order.
std::vector<db::Row> household_members(db::Connection& conn, std::int64_t household_id, const char* lock_suffix = "");

// True for a life status of a row already read that counts as living: null, "" or "在世".
bool is_living_status(const Json& life_status);

}  // namespace vamor::api
