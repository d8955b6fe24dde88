// The household restructuring feature module: change of head with relations recalculated from
// the family links, split and merge, each with the preview its wizard shows first.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// The routes of head_change.hpp, household_split.hpp and household_merge.hpp.
void register_relation_plan_split_merge(App& app, const Services& s);

}  // namespace vamor::api
