// The farm-subsidy module: the register of plots and plantings, its reports, export, import and
// clearing, over the tables made by its schema step.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// The routes of farm_plots.hpp, farm_reports.hpp and farm_import.hpp, and the schema step of
// farm_plots and farm_plantings. Viewers see ID-card numbers masked.
void register_farm_records(App& app, const Services& s);

}  // namespace vamor::api
