// The benefit history of residents: their benefit periods listed, registered and changed by hand,
// and backfilled from what the special lists, farm subsidies and one-card accounts hold.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/residents/{rid}/benefits, GET /api/benefits, POST /api/benefits,
// PUT /api/benefits/{bid}, POST /api/benefits/{bid}/close, DELETE /api/benefits/{bid},
// POST /api/benefits/backfill.
void register_benefit_history(App& app, const Services& s);

}  // namespace vamor::api
