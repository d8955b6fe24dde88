// The households of one village group in list order: the household number, a missing number read
// as an empty one, then the id. MariaDB cannot read "COALESCE(h.household_no, ''), h.id" from the
// (group_id, household_no) index and sorts every household of the group instead; split at the
// empty number, each stretch is that index's own order. Stretches follow each other in list order
// under the column's collation (with trailing blanks ignored, text of blanks only equals the empty
// number). Conditions and orders name the households table as h.
#pragma once

#include <array>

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

}  // namespace vamor::api
