// Visit records (巡查记录): visits and checks by village staff, tied to a household or a resident.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET/POST /api/visits, PUT/DELETE /api/visits/{vid}; 404 "走访记录不存在" for a missing visit,
// 400 "请选择户籍户或居民" for a visit tied to nothing.
void register_visits(App& app, const Services& s);

}  // namespace vamor::api
