// The household-history feature module: change history, visits, the buildings tree, a resident's
// moves, death and revival, and attachments.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// Adds the module's routes: visits, the change history, the buildings tree, moves and life events,
// attachments.
void register_household_history(App& app, const Services& s);

}  // namespace vamor::api
