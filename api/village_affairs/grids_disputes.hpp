// The grids and disputes module, which also carries the dashboard (it reads the grids' figures).
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// The routes of grids.hpp, disputes.hpp and dashboard.hpp.
void register_grids_disputes_dashboard(App& app, const Services& s);

}  // namespace vamor::api
