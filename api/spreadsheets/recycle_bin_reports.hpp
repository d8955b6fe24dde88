// The feature module of the recycle bin and the spreadsheet reports: soft-deleted residents and
// households brought back or deleted for good, and the ready-made report workbooks.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// The recycle-bin routes (GET /api/recycle, POST /api/recycle/restore, POST /api/recycle/purge),
// then the reports (GET /api/reports/special, GET /api/reports/population).
void register_recycle_bin_reports(App& app, const Services& s);

}  // namespace vamor::api
