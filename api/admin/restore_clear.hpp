// Replacing the whole content of the database: restoring a backup file of the backup folder, and
// clearing. Both ask for a typed confirmation and make a safety backup first unless declined; a
// restore makes it only once the chosen file has opened with the password, so that a refused
// restore writes nothing.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// POST /api/backups/{name}/restore, POST /api/security/clear-database. Administrators only.
void register_restore_clear(App& app, const Services& s);

}  // namespace vamor::api
