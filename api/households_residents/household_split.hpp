// Splitting a household (分户): some living members, by default a new head with spouse and
// children, leave for a new household; links follow the people who stay together and both
// households get their relations to the head recalculated.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/households/{hid}/split-preview, POST /api/households/{hid}/split.
void register_household_split(App& app, const Services& s);

}  // namespace vamor::api
