// The recycle bin: residents and households put in it by their delete routes are listed, brought
// back (a household with its binned members) or, by an administrator, deleted for good with their
// special-list rows. A restore or a purge stands or falls as a whole on both backends.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/recycle, POST /api/recycle/restore, POST /api/recycle/purge. Both answer {ok, restored
// or purged (the count), ids (those done)}; a purge of households adds "members", the binned
// members that went with them, when there were any.
void register_recycle_bin(App& app, const Services& s);

// The op-log detail of a household put in the bin, brought back or purged: its number and head, and
// how many members went with it ("household_no=DS2 head=李秀英;members=3"). A resident's is its name.
std::string household_log_detail(const db::Row& household, std::int64_t members);

}  // namespace vamor::api
