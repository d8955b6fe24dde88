// The recycle bin: residents and households put in it by their delete routes are listed, brought
// back (a household with its binned members) or, by an administrator, deleted for good with their
// special-list rows. A restore or a purge stands or falls as a whole on both backends.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/recycle, POST /api/recycle/restore, POST /api/recycle/purge.
void register_recycle_bin(App& app, const Services& s);

}  // namespace vamor::api
