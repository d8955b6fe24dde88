#include "api/admin/restore_clear.hpp"

#include <set>

#include "api/admin/admin_bodies.hpp"
#include "api/admin/backup_file.hpp"
#include "api/admin/backup_reading.hpp"
#include "api/app_settings.hpp"
#include "api/file_inside.hpp"
#include "api/households_residents/attachment_files.hpp"
#include "common/aes_gcm.hpp"
#include "common/text.hpp"
#include "platform/data_files.hpp"

namespace vamor::api {
namespace fs = std::filesystem;
namespace {

constexpr const char* kRestoreWord = "恢复备份";
constexpr const char* kClearWord = "清空数据库";
constexpr const char* kKeptSettings[] = {"jwt_secret", "backup_interval_hours", "last_backup_at"};

// A statement whose failure only shows in a count.
bool try_execute(db::Connection& conn, const std::string& sql, const db::Params& params = {}, std::int64_t* rows = nullptr) {
    try {
        const auto r = conn.execute(sql, params);
        if (rows) *rows = r.rowcount;
        return true;
    } catch (const std::exception&) {
        if (rows) *rows = -1;
        return false;
    }
}

// The service's SQLite connections run with foreign keys off already (and the pragma cannot change
// inside the block's transaction), so only MySQL's checks are switched.
void foreign_keys(db::Connection& conn, bool on) {
    if (!conn.is_sqlite()) try_execute(conn, std::string("SET FOREIGN_KEY_CHECKS=") + (on ? "1" : "0"));
}

void restart_counters(db::Connection& conn, const std::vector<std::string>& tables) {
    if (conn.is_sqlite()) {
        try_execute(conn, "DELETE FROM sqlite_sequence");
        return;
    }
    for (const auto& t : tables) try_execute(conn, "ALTER TABLE " + quoted_table(t) + " AUTO_INCREMENT=1");
}

// The columns of a live table, from the catalogue.
std::set<std::string> live_columns(db::Connection& conn, const std::string& table) {
    const auto rows = conn.is_sqlite()
                          ? conn.fetch_all("SELECT name FROM pragma_table_info(%s)", {table})
                          : conn.fetch_all("SELECT COLUMN_NAME AS name FROM information_schema.COLUMNS"
                                           " WHERE TABLE_SCHEMA=DATABASE() AND TABLE_NAME=%s",
                                           {table});
    std::set<std::string> out;
    for (const auto& row : rows)
        if (row["name"].is_string()) out.insert(row["name"].get<std::string>());
    return out;
}

// The INSERT statement of one key list, kept while the rows of a table share their keys (as the
// rows of one backup table do), so that it is built once per table.
struct InsertText {
    std::vector<std::string> keys;
    std::string sql;
};

// Inserts the object's keys that are columns, moving its values into the statement; false when it
// has none or the database refuses it.
bool insert_row(db::Connection& conn, const std::string& table, const std::set<std::string>& columns, Json& row,
                InsertText& last) {
    db::Params params;
    params.reserve(row.size());
    bool same = true;
    std::size_t used = 0;
    for (auto& [key, value] : row.items()) {
        if (!columns.contains(key)) continue;
        same = same && used < last.keys.size() && last.keys[used] == key;
        ++used;
        params.push_back(value.is_structured() ? Json(value.dump()) : std::move(value));
    }
    if (params.empty()) return false;
    if (!same || used != last.keys.size()) {
        last.keys.clear();
        std::string names;
        std::string marks;
        for (const auto& [key, value] : row.items()) {
            if (!columns.contains(key)) continue;
            if (!last.keys.empty()) names += ", ", marks += ", ";
            last.keys.push_back(key);
            names += quoted_table(key);
            marks += "%s";
        }
        last.sql = "INSERT INTO " + quoted_table(table) + " (" + names + ") VALUES (" + marks + ")";
    }
    return try_execute(conn, last.sql, params);
}

std::int64_t restore_table(db::Connection& conn, const std::string& table, Json& rows, const std::set<std::string>& live) {
    if (rows.is_object() && rows.contains("error")) return -1;
    if (!rows.is_array() || !live.contains(table)) return 0;
    if (rows.empty() || (rows[0].is_object() && rows[0].size() == 1 && rows[0].contains("error"))) return 0;
    const auto columns = live_columns(conn, table);
    if (columns.empty()) return 0;
    std::int64_t n = 0;
    InsertText last;
    for (auto& row : rows)
        if (row.is_object() && insert_row(conn, table, columns, row, last)) ++n;
    return n;
}

struct Restored {
    Json wiped = Json::array();
    Json restored = Json::object();
};

// Fills the tables from the document's `tables`, whose row values it moves into the database.
Restored apply_restore(db::Connection& conn, Json& tables, const std::optional<db::Row>& caller) {
    Restored out;
    const auto live_list = list_live_tables(conn);
    const std::set<std::string> live(live_list.begin(), live_list.end());
    foreign_keys(conn, false);
    std::vector<std::string> wiped;
    for (const auto& t : live_list)
        if (try_execute(conn, "DELETE FROM " + quoted_table(t))) wiped.push_back(t), out.wiped.push_back(t);
    restart_counters(conn, wiped);

    std::vector<std::string> order = dump_order({});
    const std::set<std::string> fixed(order.begin(), order.end());
    for (const auto& [name, value] : tables.items())
        if (!fixed.contains(name)) order.push_back(name);
    for (const auto& t : order) {
        const auto it = tables.find(t);
        if (it == tables.end()) continue;
        out.restored[t] = restore_table(conn, t, *it, live);
    }
    if (caller && live.contains("users") && json_int(conn.fetch_value("SELECT COUNT(*) FROM users")) == 0) {
        const auto columns = live_columns(conn, "users");
        Json row = *caller;
        InsertText text;
        out.restored["users_fallback"] = insert_row(conn, "users", columns, row, text) ? 1 : 0;
    }
    foreign_keys(conn, true);
    return out;
}

// After a restore no token signed before it may pass: the restored secret when it is another one,
// else a fresh one, stored so that the next start keeps it.
void replace_signing_secret(const Services& s) {
    std::string secret;
    {
        auto block = s.db();
        secret = trim(setting_get(block.conn(), "jwt_secret"));
        if (secret.empty() || secret == s.get_secret()) {
            secret = hex_lower(crypto::random_bytes(32));
            setting_set(block.conn(), "jwt_secret", secret);
        }
    }
    s.set_secret(secret);
}

// Files the system stored in the upload folder, named by the rows that point at them.
std::vector<std::string> stored_upload_files(db::Connection& conn) {
    std::vector<std::string> out;
    for (const char* table : {"attachments", "id_documents", "photo_collections"}) {
        try {
            for (const auto& row : conn.fetch_all(std::string("SELECT stored_name FROM ") + table))
                if (const std::string name = value_text(row["stored_name"]); !trim(name).empty()) out.push_back(name);
        } catch (const db::DbError&) {
            // A table this database does not have stored nothing.
        }
    }
    if (const std::string seal = trim(setting_get(conn, "docs_seal_file")); !seal.empty())
        out.push_back("docs_seal/" + seal);
    return out;
}

bool lies_within(const fs::path& file, const fs::path& folder) {
    std::error_code ec;
    const fs::path dir = fs::weakly_canonical(folder, ec);
    if (ec || dir.empty()) return false;
    const auto rel = file.lexically_relative(dir);
    return !rel.empty() && *rel.begin() != "..";
}

// Deletes the named files inside the upload folder; never one of the backup folder or the database.
std::int64_t remove_stored_files(const std::vector<std::string>& names) {
    const fs::path root = attachment_folder();
    std::set<fs::path> spared;
    for (const fs::path& p : {platform::database_file(), platform::sealed_database_file()}) {
        std::error_code ec;
        const fs::path c = fs::weakly_canonical(p, ec);
        if (ec) continue;
        for (const char* tail : {"", "-wal", "-shm", "-journal"}) spared.insert(fs::path(c.string() + tail));
    }
    std::int64_t removed = 0;
    std::set<fs::path> seen;
    for (const auto& name : names) {
        const auto file = file_inside(root, name);
        if (!file || !seen.insert(*file).second) continue;
        if (spared.contains(*file) || lies_within(*file, backup_folder())) continue;
        std::error_code ec;
        if (fs::remove(*file, ec) && !ec) ++removed;
    }
    return removed;
}

std::optional<std::string> safety_backup(const Services& s, const std::string& password, const char* aborted) {
    try {
        return write_backup(s, nullptr, password).name;
    } catch (const HttpError&) {
        throw;
    } catch (const std::exception& e) {
        throw HttpError(500, std::string(aborted) + e.what());
    }
}

Json name_or_null(const std::optional<std::string>& name) { return name ? Json(*name) : Json(nullptr); }

// A restore brings back the last-backup time its document holds, older than the backups made since.
// The setting keeps the newest backup there is: the one known before the restore, the restored
// file's own time, the newest written into the folder. Every PC sharing the database then sees it.
void keep_newest_backup_time(db::Connection& conn, const std::vector<std::string>& known) {
    const std::string restored = setting_get(conn, "last_backup_at");
    std::optional<std::string> newest = backup_time_text(trim(restored));
    auto consider = [&newest](const std::optional<std::string>& at) {
        if (at && (!newest || *at > *newest)) newest = at;
    };
    for (const auto& text : known) consider(backup_time_text(trim(text)));
    consider(newest_written_backup_time(backup_folder()));
    if (newest && *newest != restored) setting_set(conn, "last_backup_at", *newest);
}

}  // namespace

void register_restore_clear(App& app, const Services& s) {
    app.post("/api/backups/{name}/restore", [&s](Request& rq) -> Reply {
        const Json user = s.require_admin(rq);
        const RestoreBackupIn in = parse_restore_backup_in(rq.body());
        if (trim(in.confirm_text) != kRestoreWord) throw HttpError(400, "请输入「恢复备份」四字确认");
        const std::string& name = rq.path_text("name");
        if (!valid_backup_name(name)) throw HttpError(400, "非法文件名");
        const fs::path file = backup_folder() / name;
        std::optional<std::string> safety;
        if (in.backup_first) {
            // The chosen file must open with the password before anything is written: a mistyped
            // password would otherwise seal the safety backup, which nobody could then open.
            read_backup_outline(file, in.password);
            safety = safety_backup(s, in.password, "恢复前备份失败，已中止：");
        }
        Json doc = read_backup_document(file, in.password);
        Json& tables = doc["tables"];
        Restored result;
        {
            auto block = s.db();
            const auto caller = block->fetch_one("SELECT * FROM users WHERE id=%s", {user["id"]});
            const std::string known = setting_get(block.conn(), "last_backup_at");
            result = apply_restore(block.conn(), tables, caller);
            keep_newest_backup_time(block.conn(), {known, value_text(doc.value("exported_at", Json("")))});
        }
        replace_signing_secret(s);
        s.write_log(user, "restore", "backup", nullptr, name + ";safety=" + safety.value_or("-") + ";links_only");

        const std::int64_t users = json_int(result.restored.value("users", Json(0)));
        const auto prefs = normalize_conn_prefs(doc.value("conn_prefs", Json(nullptr)));
        return Json{{"ok", true},
                    {"msg", users > 0 ? "已从备份恢复（数据表、登录账号、证件/附件链路、连接设置；未恢复图片文件），请使用备份中的账号重新登录"
                                      : "已从备份恢复（不含图片文件），请重新登录"},
                    {"restored_from", name},
                    {"safety_backup", name_or_null(safety)},
                    {"exported_at", doc.value("exported_at", Json(nullptr))},
                    {"users_restored", users},
                    {"attachment_links_restored", attachment_link_count(tables)},
                    {"upload_files_restored", 0},
                    {"conn_prefs", prefs ? *prefs : Json(nullptr)},
                    {"has_conn_prefs", prefs.has_value()},
                    {"wiped", result.wiped},
                    {"restored", result.restored}};
    });

    app.post("/api/security/clear-database", [&s](Request& rq) -> Reply {
        const Json user = s.require_admin(rq);
        const ClearDatabaseIn in = parse_clear_database_in(rq.body());
        if (trim(in.confirm_text) != kClearWord) throw HttpError(400, "请输入「清空数据库」四字确认");
        std::optional<std::string> safety;
        if (in.backup_first) {
            if (u8_length(trim(in.password)) < 6) throw HttpError(400, "勾选备份时，请填写至少 6 位备份密码");
            safety = safety_backup(s, in.password, "清空前备份失败，已中止：");
        }
        const Json user_id = user["id"];
        Json cleared = Json::object();
        std::vector<std::string> files;
        {
            auto block = s.db();
            auto& conn = block.conn();
            files = stored_upload_files(conn);
            const auto tables = list_live_tables(conn);
            foreign_keys(conn, false);
            std::vector<std::string> emptied;
            for (const auto& name : tables) {
                if (trim(name).empty() || name == "users") continue;
                std::int64_t rows = -1;
                if (name == "app_settings")
                    try_execute(conn, "DELETE FROM app_settings WHERE k NOT IN (%s,%s,%s)",
                                {kKeptSettings[0], kKeptSettings[1], kKeptSettings[2]}, &rows);
                else
                    try_execute(conn, "DELETE FROM " + quoted_table(name), {}, &rows);
                cleared[name] = rows;
                emptied.push_back(name);
            }
            std::int64_t others = -1;
            try_execute(conn, "DELETE FROM users WHERE id<>%s", {user_id}, &others);
            cleared["users_other"] = others;
            restart_counters(conn, emptied);
            foreign_keys(conn, true);
            try_execute(conn, "INSERT INTO op_logs(user_id, action, target_type, target_id, detail) VALUES(%s,%s,%s,%s,%s)",
                        {user_id, "clear_database", "system", nullptr, "backup=" + safety.value_or("-")});
        }
        const std::int64_t removed = remove_stored_files(files);
        return Json{{"ok", true},
                    {"msg", "数据库已清空（已保留当前管理员账号）"},
                    {"backup_name", name_or_null(safety)},
                    {"cleared_tables", std::move(cleared)},
                    {"upload_files_removed", removed},
                    {"kept_user_id", user_id}};
    });
}

}  // namespace vamor::api
