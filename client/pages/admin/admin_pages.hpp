// The administration page module: 操作日志, 账号权限 and 安全备份, the own-password dialog, the
// backup dialogs and the second-password gate. Other pages call the entry points below.
#pragma once

#include <functional>

namespace vamor::client {

class MainPage;

// Installs the pages' builders and loaders and fills the change-password and second-password slots.
void register_admin_pages(MainPage& page);

// 修改密码: the signed-in account's own password.
void change_password_dialog(MainPage& page);
// 立即备份: the backup dialog that keeps the backup in the service's folder; `done` runs on the Tk
// thread after a successful backup (the update dialog installs after it).
void create_backup_now(MainPage& page, std::function<void()> done = {});
// The second-password gate of the money books: true when they may be shown. Asks on the Tk thread
// and waits for its dialogs; false on any failure of its own.
bool ensure_portal_unlocked(MainPage& page);

}  // namespace vamor::client
