// The register of disputes and petitions, each optionally linked to a household, a resident and a
// grid: list with search, filters and "mine", and the writes.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET and POST /api/disputes, PUT and DELETE /api/disputes/{did}.
void register_disputes(App& app, const Services& s);

}  // namespace vamor::api
