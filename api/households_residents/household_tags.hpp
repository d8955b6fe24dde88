// Tags and marks of registered households: the special tags (低保户, 特困户) from the household
// special lists, the mark tags (空挂, 人户分离) and the registration-status text of the two marks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "api/storage/db.hpp"

namespace vamor::api {

// Household id → "低保户", "特困户" or both joined by "、", for the ids that have any. Ids that are
// not positive integers or repeat are skipped; a failing query leaves its tag out. Two queries.
std::map<std::int64_t, std::string> household_tags_map(db::Connection& conn, const std::vector<Json>& ids);
std::string household_tags(db::Connection& conn, std::int64_t household_id);

// "空挂" when vacant, "人户分离" when separated, joined by "、" (marks read as integers, null as 0).
std::string household_flag_tags(const Json& is_vacant, const Json& is_separated);

// "人在户不在" when separated, then "户在人不在" when vacant, joined by "、"; "" when neither.
std::string hukou_status_from_flags(const Json& is_vacant, const Json& is_separated);

struct HouseholdMarks {
    int is_vacant = 0;
    int is_separated = 0;
};
// The marks a registration-status text names: blank, "正常", "无", "—" or "-" clear both;
// "人在户不在" / "人户分离" set separated, "户在人不在" / "空挂" set vacant.
HouseholdMarks flags_from_hukou_status(std::string_view text);

}  // namespace vamor::api
