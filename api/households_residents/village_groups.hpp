// Village groups (村民小组) and the assignment of households to them.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/groups, GET /api/groups/options, POST /api/groups, PUT/DELETE /api/groups/{gid},
// GET /api/groups/{gid}/households, PUT /api/households/{hid}/group. 404 "组别不存在" for a
// missing group; 400 when a group still has households on delete.
void register_village_groups(App& app, const Services& s);

}  // namespace vamor::api
