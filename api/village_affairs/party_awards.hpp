// The yearly excellent-member awards: list by year, and the writes (an award may take its person
// from a party-member record).
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET and POST /api/party-awards, PUT and DELETE /api/party-awards/{aid}.
void register_party_awards(App& app, const Services& s);

}  // namespace vamor::api
