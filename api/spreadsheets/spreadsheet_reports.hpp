// Ready-made report workbooks: every row of the five special lists (a sheet per list), and the
// population structure of today's living residents by building or by grid, with gender and age
// bands at the end of a year or a quarter. Neither changes the register.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/reports/special, GET /api/reports/population.
void register_spreadsheet_reports(App& app, const Services& s);

}  // namespace vamor::api
