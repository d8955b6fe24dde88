// The dashboard in one request: totals, deaths, ageing, the month's changes, special-list shares,
// genders, dispute states and the visit coverage of each grid.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/dashboard.
void register_dashboard(App& app, const Services& s);

}  // namespace vamor::api
