// 安全备份 (`security`): the button bars, the status line and the table of backups; its loader,
// the database-sealing dialog and the rotation of the signing secret. The backup, restore and
// clearing dialogs behind its other buttons are in backup_dialogs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/tk/tree.hpp"
#include "common/json.hpp"

namespace vamor::client {

class MainPage;

namespace admin {

struct SecurityPage {
    tk::Widget tip;                // the status line
    std::optional<tk::Tree> tree;  // the backups, keyed by file name
    std::uint64_t load_seq = 0;
};

void register_security_page(MainPage& page);
// Reloads the status line and the table when the page is built; `done(ok)` runs on the Tk thread
// once the load was shown or its error box "错误" was closed.
void load_security(MainPage& page, const std::shared_ptr<SecurityPage>& s, std::function<void(bool ok)> done = {});
// Reloads the security page when it is built (after a backup from anywhere).
void reload_security(MainPage& page);

// The dialogs of backup_dialogs.cpp.
void backup_dialog(MainPage& page, bool save_to_disk, std::function<void()> done = {});
void auto_backup_check(MainPage& page);
void download_selected_backup(MainPage& page, const SecurityPage& s);
void upload_backup_file(MainPage& page);
void restore_selected_backup(MainPage& page, const SecurityPage& s);
void restore_from_local_disk(MainPage& page);
void clear_database_dialog(MainPage& page);
// The database-sealing dialog and the rotation of the signing secret (security_page.cpp).
void db_crypto_dialog(MainPage& page);
void rotate_jwt(MainPage& page);

}  // namespace admin
}  // namespace vamor::client
