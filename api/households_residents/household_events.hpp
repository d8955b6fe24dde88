// Household events: a plain change of head (relations not recalculated), the household marks
// 空挂户 / 人户分离 with the actual address, and the batch forms of moving residents and
// registering deaths.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// POST /api/households/{hid}/change-head, PUT /api/households/{hid}/flags,
// POST /api/residents/batch-move, POST /api/residents/batch-decease.
void register_household_events(App& app, const Services& s);

}  // namespace vamor::api
