// The scan for residents that may be one person entered twice: the same ID-card number, the same
// name and birth date, the same name and phone tail, the same name at one address in different
// households. One read of the register, grouped in memory by key (never all pairs).
#pragma once

#include "api/storage/db.hpp"

namespace vamor::api {

// {total_groups, summary, groups}: every group found, most serious first, the first 200 listed,
// numbers as stored (the caller masks them). Throws db::DbError.
Json scan_duplicates(db::Connection& conn);

// The type of the groups whose key is an ID-card number.
inline constexpr const char* kExactIdCard = "exact_id_card";

}  // namespace vamor::api
