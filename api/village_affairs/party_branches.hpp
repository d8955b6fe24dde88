// Party branches: the list with member counts by status, and the writes that keep names unique
// and members' branch texts in step with their branch.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET and POST /api/party-branches, PUT and DELETE /api/party-branches/{bid}.
void register_party_branches(App& app, const Services& s);

}  // namespace vamor::api
