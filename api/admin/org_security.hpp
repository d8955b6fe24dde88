// The organisation record, the own password, the security status, the token-signing secret and
// the phone app's offline snapshot.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET|PUT /api/org, POST /api/me/password, GET /api/security/status, PUT /api/security/jwt,
// POST /api/security/jwt/rotate, GET /api/sync/offline.
void register_org_security(App& app, const Services& s);

}  // namespace vamor::api
