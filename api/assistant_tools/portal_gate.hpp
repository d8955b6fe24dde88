// The gate of the money books (cash ledger and reimbursement register): the clerk flag, the second
// password and its unlock token, and the routes under /api/portal/auth/.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

inline constexpr const char* kPortalUnlockHeader = "X-Portal-Unlock";

// The signed-in user (401 as current_user), then 403 "无报账员权限，不能使用Vamor账本/报账" without the
// clerk flag, then 403 "请先二次密码登录账本/报账" unless X-Portal-Unlock carries an unlock token
// of this account that is still valid.
Json require_portal_finance(const Services& s, const Request& rq);
// require_portal_finance, then 403 "只读账号无写权限" for a viewer.
Json require_portal_write(const Services& s, const Request& rq);

// GET /api/portal/auth/status, POST /api/portal/auth/unlock (a 4-hour token for the right second
// password), POST /api/portal/auth/set-pin (an account's own second password); then the ledger
// and the reimbursement register, and the schema step of their tables.
void register_portal(App& app, const Services& s);

}  // namespace vamor::api
