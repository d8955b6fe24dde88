// The spreadsheet routes among the core routes: exports, plain-import templates and the plain
// import.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/export/{kind}, GET /api/import/template/{kind}, POST /api/import/{kind}, in that order.
void register_export_import(App& app, const Services& s);

}  // namespace vamor::api
