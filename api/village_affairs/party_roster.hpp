// The party members by status and branch, and the summary of the party organisation. Stored
// status texts (aliases, blanks, unknown words) are read as the status they normalise to, in
// counts, filters and answers alike, so that every member counted appears in some roster.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/party/summary, GET /api/party/members.
void register_party_roster(App& app, const Services& s);

}  // namespace vamor::api
