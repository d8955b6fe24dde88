// The notices and workbench module, which also carries the household events of the register
// (change of head, marks, batch moves and deaths).
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// The routes of notices.hpp, workbench.hpp and households_residents/household_events.hpp.
void register_notices_workbench(App& app, const Services& s);

}  // namespace vamor::api
