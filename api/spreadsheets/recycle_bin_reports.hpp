// The feature module of the recycle bin and the spreadsheet reports: soft-deleted residents and
// households brought back or deleted for good, and the ready-made report workbooks.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// The recycle-bin routes (GET /api/recycle, POST /api/recycle/restore, POST /api/recycle/purge).
void register_recycle_bin_reports(App& app, const Services& s);

}  // namespace vamor::api
