// Creates a standalone SQLite database from the base schema file sql/mysql_dump_schema.sql
// (MySQL CREATE TABLE statements converted on the fly) and puts the first administrator and the
// first village name into it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vamor::db {

// The ordered list of folders searched for the schema file.
std::vector<std::filesystem::path> resource_roots();
// The base schema file. Throws std::runtime_error "找不到数据库结构文件 sql/mysql_dump_schema.sql".
std::filesystem::path find_schema_file();

std::vector<std::string> split_statements(std::string_view sql_text);
// The SQLite statements for one MySQL CREATE TABLE (table first, then its indexes); empty when
// the statement is not a recognisable CREATE TABLE.
std::vector<std::string> mysql_create_to_sqlite(std::string_view stmt);

struct ConvertedColumn {
    std::string definition;
    bool auto_increment = false;
};
// One column definition converted; nullopt for key and constraint lines.
std::optional<ConvertedColumn> convert_column(std::string_view line);
std::string strip_comment(std::string_view line);

// The first administrator's account: user name and display name (its role is "admin").
inline constexpr const char* kFirstAdminUsername = "admin";
inline constexpr const char* kFirstAdminDisplayName = "系统管理员";

// The first administrator password: VAMOR_ADMIN_PASSWORD when set and not empty; otherwise the
// content of platform::initial_admin_password_file(), generated (random, mode 0600) on first use.
// Never logged.
std::string first_admin_password();
// The same with the password file `file` instead of the one in the data folder.
std::string first_admin_password(const std::filesystem::path& file);
// The first administrator password when there is one already: VAMOR_ADMIN_PASSWORD, else the
// content of `initial_admin_password`. Never creates or changes that file.
std::optional<std::string> known_first_admin_password();

// Creates the tables in `db_path`; when it has no user, also the first administrator (with
// `admin_password`, or else first_admin_password() of `password_file`, by default the data
// folder's) and the first village name.
// Throws std::runtime_error naming the table when one of our own CREATE TABLE statements is refused.
void init_sqlite_db(const std::filesystem::path& db_path, const std::string& admin_password = {},
                    const std::filesystem::path& password_file = {});

// True when `path` holds no database yet: missing, unreadable or shorter than SQLite's file header.
bool is_new_database_file(const std::filesystem::path& path);

// platform::database_file(), initialised first when it is a new database file.
std::filesystem::path ensure_standalone_db();

}  // namespace vamor::db
