#include "api/host/service_start.hpp"

#include <cstdlib>

#include "api/host/conn_prefs.hpp"
#include "api/machine_prefs.hpp"
#include "api/storage/bootstrap_mysql.hpp"
#include "api/storage/bootstrap_sqlite.hpp"
#include "api/storage/sealed_db.hpp"
#include "platform/data_files.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"

namespace vamor::api {
namespace fs = std::filesystem;
namespace {

void note(const StartLog& log, std::string_view line) {
    if (log) log(line);
}

// This PC's preferences as a backup carries them (the MySQL password in clear: only the
// encryption of the backup file protects it).
Json machine_prefs_record() {
    const conn_prefs::ConnPrefs p = conn_prefs::load_prefs();
    return Json{{"mode", p.mode},
                {"db_backend", p.db_backend},
                {"mysql_host", p.mysql_host},
                {"mysql_port", p.mysql_port},
                {"mysql_user", p.mysql_user},
                {"mysql_password", p.mysql_password},
                {"mysql_database", p.mysql_database},
                {"remote_url", p.remote_url},
                {"username", p.username},
                {"upload_dir", p.upload_dir},
                {"remember_password", p.remember_password}};
}

fs::path apply_standalone_preferences() {
    if (platform::env_text("VAMOR_DB_MODE").empty()) {
        try {
            conn_prefs::apply_db_environ_from_prefs();
        } catch (...) {
            // Unusable preferences leave the choice to the default below.
        }
        if (platform::env_text("VAMOR_DB_MODE").empty()) ::setenv("VAMOR_DB_MODE", "sqlite", 1);
    }
    return platform::database_file();
}

fs::path apply_desktop_preferences() {
    const conn_prefs::ConnPrefs prefs = conn_prefs::load_prefs();
    std::error_code ec;
    std::string backend = fs::exists(platform::connection_preferences_file(), ec) ? prefs.db_backend : "";
    if (backend.empty()) backend = platform::env_text("VAMOR_DB_BACKEND");
    const fs::path uploads = conn_prefs::resolve_upload_dir(prefs);
    const fs::path backups = platform::backup_dir();
    platform::make_private_dir(uploads);
    platform::make_private_dir(backups);
    ::setenv("VAMOR_UPLOAD_DIR", uploads.c_str(), 1);
    ::setenv("VAMOR_BACKUP_DIR", backups.c_str(), 1);
    return conn_prefs::export_data_source(prefs, backend);
}

// While a sealed file exists and no password is held, the only way on is the remembered
// password: the start must never make a fresh, empty database beside a sealed one.
void unlock_with_remembered(const StartLog& log) {
    try {
        if (!db_crypto::needs_unlock()) return;
        if (!db_crypto::try_unlock_with_remembered()) throw DatabaseLocked();
        note(log, "db unlocked via remembered password");
    } catch (const DatabaseLocked&) {
        throw;
    } catch (const std::exception& e) {
        note(log, std::string("remembered unlock fail: ") + e.what());
        bool sealed = true;
        try {
            const auto s = db_crypto::status();
            sealed = s.has_enc_file && !s.unlocked;
        } catch (...) {
        }
        if (sealed) throw DatabaseLocked();
    }
}

// The start steps on a MySQL server's side; gives whether the first administrator was created.
bool start_mysql(const db::MysqlSettings& m, const StartLog& log) {
    const bool created = db::ensure_shared_db(m);
    note(log, "mysql ok " + m.host + ":" + std::to_string(m.port) + "/" + m.database +
                  (created ? " (first administrator created)" : ""));
    return created;
}

}  // namespace

fs::path apply_preferences(ServiceHost host) {
    return host == ServiceHost::desktop ? apply_desktop_preferences() : apply_standalone_preferences();
}

OpenedStorage open_storage(const StartLog& log) {
    OpenedStorage out{.settings = db::storage_settings_from_env()};
    if (out.settings.backend == db::Backend::sqlite) {
        unlock_with_remembered(log);
        // Before assembly, which reads the signing secret from the database.
        out.first_administrator_created = db::is_new_database_file(platform::database_file());
        db::ensure_standalone_db();
        note(log, "db ok");
    } else {
        out.first_administrator_created = start_mysql(out.settings.mysql, log);
    }
    return out;
}

std::unique_ptr<App> assemble_and_bind(const db::StorageSettings& storage, const std::string& host, int port,
                                       const StartLog& log) {
    const std::string where = host + ":" + std::to_string(port);
    note(log, "loading app");
    auto app = assemble_app({.storage = storage, .server = {}});
    app->shared().put<MachinePrefsReader>(kMachinePrefs, machine_prefs_record);
    note(log, "serving on " + where);
    if (!app->bind(host, port)) throw std::runtime_error("无法监听 " + where + "（端口可能已被占用）");
    return app;
}

void unlock_with_password(std::string_view password, bool remember) { db_crypto::unlock_database(password, remember); }

void seal_at_exit() noexcept { db_crypto::seal_database(); }

}  // namespace vamor::api
