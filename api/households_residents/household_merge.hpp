// Merging a household into another (合户): every member of the merged household moves over, links
// follow, the head is chosen, relations are bound and recalculated, the subsistence-allowance and
// extremely-poor rows follow where the kept household has none, and the emptied household goes to
// the recycle bin. All or nothing on both backends.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/households/{hid}/merge-preview, POST /api/households/{hid}/merge.
void register_household_merge(App& app, const Services& s);

}  // namespace vamor::api
