// Account administration and the operation log, for administrators only.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/op_logs {total, items}, GET /api/users {items}, POST /api/users {id},
// PUT /api/users/{uid} {ok}. 403 "需要管理员权限" for any other role. Password and second-password
// hashes are never answered nor logged.
void register_accounts(App& app, const Services& s);

}  // namespace vamor::api
