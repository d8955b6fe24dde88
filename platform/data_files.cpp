/*
 * Joins fixed names to the folder that data_dir or config_dir returns. The database is the
 * exception, as the environment can place it elsewhere, and its sealed copy goes with it.
 */
#include "platform/data_files.hpp"

#include "platform/paths.hpp"

namespace vamor::platform {
namespace fs = std::filesystem;

fs::path default_database_file() { return data_dir() / "vamor.db"; }

fs::path database_file() {
    // The override moves the database and its .enc copy only; the backups, uploads and
    // db_crypto.json are still looked for under data_dir.
    if (auto v = env_text("VAMOR_SQLITE_PATH"); !v.empty()) return v;
    return default_database_file();
}

// The suffix is added to the full name and does not replace the extension: /srv/a.db gives
// /srv/a.db.enc.
fs::path sealed_database_file() { return fs::path(database_file().string() + ".enc"); }
fs::path sealing_state_file() { return data_dir() / "db_crypto.json"; }
fs::path initial_admin_password_file() { return initial_admin_password_file(data_dir()); }
fs::path initial_admin_password_file(const fs::path& folder) { return folder / "initial_admin_password"; }
fs::path backup_dir() { return data_dir() / "backups"; }
fs::path default_upload_dir() { return data_dir() / "uploads"; }

fs::path remembered_database_password_file() { return data_dir() / "db_crypto.remember"; }
fs::path remembered_backup_password_file() { return data_dir() / "backup_pass.remember"; }
fs::path remembered_login_password_file() { return data_dir() / "login_pass.remember"; }

// The id keeps the accounts' lists apart: account 7 gets offline_search_cache_7.db.
fs::path offline_search_cache_file(std::int64_t account_id) {
    return data_dir() / ("offline_search_cache_" + std::to_string(account_id) + ".db");
}

fs::path connection_preferences_file() { return data_dir() / "conn_prefs.json"; }
fs::path start_up_log_file() { return data_dir() / "local_api.log"; }
fs::path browser_host_log_file() { return data_dir() / "yibao_host.log"; }

fs::path protect_key_file() { return config_dir() / "protect.key"; }
fs::path client_settings_file() { return config_dir() / "client_settings.json"; }
fs::path map_tile_cache_file() { return config_dir() / "map_tiles.db"; }
fs::path instance_lock_file() { return config_dir() / "instance.lock"; }
fs::path instance_socket_file() { return config_dir() / "instance.sock"; }

}  // namespace vamor::platform
