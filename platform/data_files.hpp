// Every file and folder this program keeps for the user, named once: the database, its sealed
// copy and the secrets that open it must be found at the same place by every part that looks. The
// data folder (data_dir) holds the database and what belongs to it; the config folder
// (config_dir) what belongs to this user's desktop. Asking for a name creates no file (only the
// two folders themselves, as paths.hpp does).
#pragma once

#include <cstdint>
#include <filesystem>

namespace vamor::platform {

// ---- the database (data folder) ----

// vamor.db: where the desktop keeps its SQLite database.
std::filesystem::path default_database_file();
// VAMOR_SQLITE_PATH when set and not blank, else default_database_file().
std::filesystem::path database_file();
// database_file() + ".enc": the encrypted copy a sealed database lives in between runs.
std::filesystem::path sealed_database_file();
// db_crypto.json: whether sealing is on.
std::filesystem::path sealing_state_file();
// initial_admin_password: the first administrator's password of a new database (mode 0600); in
// `folder` for a database kept elsewhere than the data folder.
std::filesystem::path initial_admin_password_file();
std::filesystem::path initial_admin_password_file(const std::filesystem::path& folder);
// backups: the backup folder.
std::filesystem::path backup_dir();
// uploads: the attachment folder unless the preferences name another.
std::filesystem::path default_upload_dir();

// ---- remembered secrets (data folder), each protected for this user ----

std::filesystem::path remembered_database_password_file();  // db_crypto.remember
std::filesystem::path remembered_backup_password_file();    // backup_pass.remember
std::filesystem::path remembered_login_password_file();     // login_pass.remember

// ---- this PC's service (data folder) ----

std::filesystem::path connection_preferences_file();  // conn_prefs.json
std::filesystem::path start_up_log_file();            // local_api.log
std::filesystem::path browser_host_log_file();        // yibao_host.log: the medical-insurance browser host

// ---- the desktop's own copies (data folder) ----

// offline_search_cache_<account id>.db: the residents list as that account received it, kept for
// when the service cannot be reached; protected for this user.
std::filesystem::path offline_search_cache_file(std::int64_t account_id);

// ---- this user's desktop (config folder) ----

std::filesystem::path protect_key_file();      // protect.key: the key of the remembered secrets
std::filesystem::path client_settings_file();  // client_settings.json
std::filesystem::path map_tile_cache_file();   // map_tiles.db: the satellite map's tiles
std::filesystem::path instance_lock_file();    // instance.lock
std::filesystem::path instance_socket_file();  // instance.sock

}  // namespace vamor::platform
