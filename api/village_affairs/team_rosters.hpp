// The four village team rosters in one table, told apart by team_type: committee members,
// stationed cadres (who may be outsiders typed in by hand), the finance group and grid workers.
// Members are marked former, never removed at the end of a term.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET and POST /api/committee_members, PUT and DELETE /api/committee_members/{mid}.
void register_team_rosters(App& app, const Services& s);

}  // namespace vamor::api
