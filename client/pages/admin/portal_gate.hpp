// The clerk right and the second password: the administrator's dialog 报账权限 of the accounts
// page, the gate the shell asks before the money books, and the dialog in which a clerk sets a
// second password of their own.
#pragma once

#include <functional>

#include "common/json.hpp"

namespace vamor::client {

class MainPage;

namespace admin {

// 报账权限 · <username> for the listed account `user`; `reload` runs after a save.
void edit_user_portal_finance(MainPage& page, const Json& user, std::function<void()> reload);
// 设置二次密码: waits until the dialog is closed; true only after a successful save.
bool set_own_portal_pin(MainPage& page);

}  // namespace admin
}  // namespace vamor::client
