// The backup routes: list, create, automatic, download and upload of encrypted full backups.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/backups, POST /api/backups, POST /api/backups/auto, GET /api/backups/{name},
// POST /api/backups/upload. Administrators only.
void register_backups(App& app, const Services& s);

}  // namespace vamor::api
