// The table of the four village team rosters (committee, stationed cadres, finance group, grid
// workers), which the roster routes write and the workbench and the account binding read.
#pragma once

#include "api/storage/db.hpp"

namespace vamor::api {

// Creates committee_members when missing (in the connection's dialect) and adds team_type,
// duty_desc and grid_id to an older one. Idempotent; a schema step (throws when a column could
// not be added).
void ensure_roster_table(db::Connection& conn);

}  // namespace vamor::api
