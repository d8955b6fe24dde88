// The routes of the core itself: health, sign-in and the signed-in user.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/health: {"ok": true, "app": "Vamor系统"}, or {"ok": false, "error": …} (still 200).
void register_health(App& app, const Services& s);
// POST /api/login: {token, user, must_change_password, org}; 400 "账号或密码错误".
void register_login(App& app, const Services& s);
// GET /api/me: {"user": {id, username, display_name, role, is_reimburse_clerk, has_portal_pin}}.
void register_me(App& app, const Services& s);

// The organisation block of the sign-in answer from app_settings; the defaults when unreadable.
Json read_org_block(const Services& s);

}  // namespace vamor::api
