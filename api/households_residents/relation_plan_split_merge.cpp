/*
 * Registers the three household restructuring route groups, change of head, split and merge, on
 * one app, handing each the same services.
 */
#include "api/households_residents/relation_plan_split_merge.hpp"

#include "api/households_residents/head_change.hpp"
#include "api/households_residents/household_merge.hpp"
#include "api/households_residents/household_split.hpp"

namespace vamor::api {

void register_relation_plan_split_merge(App& app, const Services& s) {
    register_head_change(app, s);
    register_household_split(app, s);
    register_household_merge(app, s);
}

}  // namespace vamor::api
