// The administration module: organisation and security routes, backups, restore and clearing.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

void register_org_security_backups(App& app, const Services& s);

}  // namespace vamor::api
