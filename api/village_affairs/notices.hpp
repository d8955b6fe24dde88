// The office's internal notices: list (drafts only for those who may write), publish, edit and
// delete for good.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET/POST /api/notices, PUT/DELETE /api/notices/{nid}.
void register_notices(App& app, const Services& s);

}  // namespace vamor::api
