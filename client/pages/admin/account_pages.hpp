// 操作日志 (`op_logs`) and 账号权限 (`users`): the log with its search and action filter, the
// accounts table and its dialogs 新建账号, 绑定村干部, 启停切换 and 重置密码.
#pragma once

namespace vamor::client {

class MainPage;

namespace admin {

void register_logs_page(MainPage& page);
void register_users_page(MainPage& page);

}  // namespace admin
}  // namespace vamor::client
