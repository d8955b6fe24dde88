// The home page in one answer: the day's figures, the to-dos, the caller's grids, the latest
// notices and the village team roster; and the full to-do list on its own.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/todos, GET /api/workbench.
void register_workbench(App& app, const Services& s);

}  // namespace vamor::api
