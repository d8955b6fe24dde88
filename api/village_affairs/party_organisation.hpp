// The party organisation module: branches, the roster of party members by status and branch, and
// the yearly excellent-member awards. The party tables come from the shared schema step
// (schema/party_schema.hpp), which the party-member routes of the register run too.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// The routes of party_roster.hpp, party_branches.hpp and party_awards.hpp.
void register_party_organisation(App& app, const Services& s);

}  // namespace vamor::api
