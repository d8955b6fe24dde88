// Grids by building: the list with staff and coverage figures, the households a grid covers, and
// the admin's writes (grids, their buildings, their staff).
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/grids, GET /api/grids/{gid}/households, POST /api/grids, PUT and DELETE
// /api/grids/{gid}, POST /api/grids/{gid}/staff, DELETE /api/grids/{gid}/staff/{uid}.
void register_grids(App& app, const Services& s);

}  // namespace vamor::api
