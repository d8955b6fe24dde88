// Encrypted full backups: the backup folder, the document that holds every table's rows, and the
// file around it (the backup container around a ZIP archive around that JSON document).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/services.hpp"

namespace vamor::api {

// VAMOR_BACKUP_DIR when set, else the backups folder of the data folder.
std::filesystem::path backup_folder();

// True when `name` ends with `tail` (given in lower case), whatever the case of its ASCII letters.
bool ends_with_nocase(std::string_view name, std::string_view tail);

// True for a name a request may give a file of the backup folder: begins with "vamor_backup_" and
// holds no "/", "\" or "..".
bool valid_backup_name(std::string_view name);

// A stored value as backups and the offline snapshot write it: whole floating-point numbers become
// integers, bytes become text, everything else stays as it is.
Json backup_value(const Json& v);

// Appends `v` to `out` exactly as v.dump(2) writes it (invalid UTF-8 replaced), every line after
// the first indented by `spaces` more. Text of plain ASCII is copied as it is, without the JSON
// library's byte-by-byte escaping: most of a backup's bytes are such text.
void append_backup_json(std::string& out, const Json& v, unsigned spaces);

// The connection-preferences record of a backup made from any object: only its known keys, the
// port an integer, remember_password a boolean, other texts trimmed; nullopt for no record.
std::optional<Json> normalize_conn_prefs(const Json& in);

// The live tables, as the database's catalogue names them, without sqlite_sequence. Throws db::DbError.
std::vector<std::string> list_live_tables(db::Connection& conn);
// The tables in the order a backup holds them and a restore fills them: the fixed list first, then
// the other live tables.
std::vector<std::string> dump_order(const std::vector<std::string>& live);
// `name` as an SQL identifier (back-quoted).
std::string quoted_table(std::string_view name);

// `text` read whole with the strptime `format`, written as last_backup_at holds a time
// ("%Y-%m-%d %H:%M:%S", so that such texts compare as their times do); nullopt when it does not read.
std::optional<std::string> backup_time_text(std::string_view text, const char* format = "%Y-%m-%d %H:%M:%S");
// The time in the name of the newest backup the service wrote into `folder`
// (vamor_backup_<stamp>[_<n>].vbak), as backup_time_text gives it; nullopt when there is none.
// Uploaded files and the archives of earlier versions name no time of their making.
std::optional<std::string> newest_written_backup_time(const std::filesystem::path& folder);

// What a written backup file holds, for the answers of the routes that write one.
struct WrittenBackup {
    std::string name;
    std::int64_t size = 0;
    std::int64_t table_count = 0;
    std::int64_t attachment_link_count = 0;
    std::optional<Json> conn_prefs;
    // {ok, name, size, encrypted, table_count, attachment_link_count, upload_files, has_conn_prefs,
    //  mysql_host, remote_url}
    Json answer() const;
};

// Dumps the database (with `conn_prefs` when it normalises to a record, else this machine's own
// preferences) and writes it as a new encrypted backup file, then stores last_backup_at. Throws
// HttpError 400 "备份密码至少 6 位" for a short password (before any work), and what the dump and
// the writing throw.
WrittenBackup write_backup(const Services& s, const Json& conn_prefs, std::string_view password);

// Entries of `tables` in a document that are arrays: the rows of attachments plus id_documents.
std::int64_t attachment_link_count(const Json& tables);

}  // namespace vamor::api
