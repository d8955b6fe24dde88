// The routes of the five register special lists: list, create, update and delete per kind.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET/POST /api/<kind>, PUT/DELETE /api/<kind>/{rid} for veterans, party_members,
// dibao_households, tekun_households and disabled_persons, in that order.
void register_special_list_routes(App& app, const Services& s);

}  // namespace vamor::api
