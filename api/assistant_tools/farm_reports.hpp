// Reports over the whole farm register (dashboard, by village and group, by planter), its xlsx
// export, and the older /api/farm-subsidies views of the same plots and plantings.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/farm/dashboard, /api/farm/summary/village-group, /api/farm/summary/planters,
// /api/farm/export, GET /api/farm-subsidies, /api/farm-subsidies/summary, /api/farm-subsidies/export.
void register_farm_reports(App& app, const Services& s);

}  // namespace vamor::api
