// This PC's connection preferences (platform::connection_preferences_file): whether it hosts the
// data or uses another PC's service, SQLite or MySQL, the MySQL connection, the last user name,
// the remembered login password and the attachment folder. Every call reads the file anew.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api/storage/db.hpp"

namespace vamor::conn_prefs {

// The MySQL server used when none is configured (the same as the data service's own fallback).
inline constexpr const char* kDefaultMysqlHost = "127.0.0.1";

// The normalised record; the defaults are those of a PC that never saved its preferences.
struct ConnPrefs {
    std::string mode = "local";       // "local" | "remote"
    std::string db_backend = "sqlite";  // "sqlite" | "mysql"
    std::string mysql_host = kDefaultMysqlHost;
    int mysql_port = 3306;
    std::string mysql_user = "vamor";
    std::string mysql_password;
    std::string mysql_database = "vamor";
    std::string remote_url;
    std::string username = "admin";
    bool remember_password = false;
    std::string upload_dir;  // empty: uploads in the data folder
};

// Arguments of save_prefs: `mode` is required and `remote_url` always replaces the stored
// address; every other value left empty keeps the stored one.
struct PrefsUpdate {
    std::string mode{};
    std::string remote_url{};
    std::optional<std::string> username{};
    std::optional<bool> remember_password{};
    std::optional<std::string> db_backend{};
    std::optional<std::string> mysql_host{};
    std::optional<Json> mysql_port{};  // an integer or a text of digits; anything else means 3306
    std::optional<std::string> mysql_user{};
    std::optional<std::string> mysql_password{};
    std::optional<std::string> mysql_database{};
    std::optional<std::string> upload_dir{};
};

// The stored preferences, normalised; the defaults when the file is missing or unusable. Never throws.
ConnPrefs load_prefs();

// `prefs` with `update` merged in, normalised as save_prefs stores them.
ConnPrefs merged(ConnPrefs prefs, const PrefsUpdate& update);

// Merges `update` into the stored preferences and rewrites the whole file atomically. The MySQL
// password is stored protected for this user under mysql_password_protected, never in clear (the
// key mysql_password stays, empty). Throws when the file cannot be written.
void save_prefs(const PrefsUpdate& update);

// Exports the preferences as the VAMOR_* variables the data service reads; gives "remote",
// "mysql" or "sqlite".
std::string apply_db_environ_from_prefs();

// Exports one data source as the VAMOR_DB_* variables: the MySQL connection of `prefs` when
// `backend` (trimmed, any case) is "mysql", "feiniu", "server" or "remote_db", else the SQLite file
// platform::database_file() (VAMOR_SQLITE_PATH when the user set it, else vamor.db in the data
// folder). Gives that SQLite path in both cases.
std::filesystem::path export_data_source(const ConnPrefs& prefs, std::string_view backend);

// The record's upload_dir (trimmed) when not empty, else the uploads folder of the data folder. Without a record
// the stored preferences are used.
std::filesystem::path resolve_upload_dir(const ConnPrefs& prefs);
std::filesystem::path resolve_upload_dir();

// After the user changed the own password: remembers the trimmed password
// (platform::remembered_login_password) when the preferences say so and it is not blank; otherwise
// leaves the remembered one alone.
void update_remembered_login_if_enabled(std::string_view password);

}  // namespace vamor::conn_prefs
