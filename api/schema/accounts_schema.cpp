/*
 * Brings the users table up to date in two stages: missing columns are probed for and added, then
 * a one-time data step runs, guarded by a marker row in app_settings. The columns come first
 * because the UPDATE needs is_reimburse_clerk. The marker is written last, so a failed UPDATE is
 * tried again on the next run.
 */
#include "api/schema/accounts_schema.hpp"

namespace vamor::api {
namespace {

struct AccountColumn {
    const char* probe;  // SHOW COLUMNS … LIKE with the column name (a fixed name, never input)
    const char* mysql;
    const char* sqlite;
};

// The NOT NULL columns carry a default because existing accounts need a value when the column is
// added. The SQLite forms leave out COMMENT, which its grammar lacks.
constexpr AccountColumn kColumns[] = {
    {"SHOW COLUMNS FROM users LIKE 'committee_member_id'",
     "ALTER TABLE users ADD COLUMN committee_member_id INT UNSIGNED DEFAULT NULL COMMENT '绑定村干部'",
     "ALTER TABLE users ADD COLUMN committee_member_id INTEGER DEFAULT NULL"},
    {"SHOW COLUMNS FROM users LIKE 'is_reimburse_clerk'",
     "ALTER TABLE users ADD COLUMN is_reimburse_clerk TINYINT(1) NOT NULL DEFAULT 0 COMMENT '报账员'",
     "ALTER TABLE users ADD COLUMN is_reimburse_clerk INTEGER NOT NULL DEFAULT 0"},
    {"SHOW COLUMNS FROM users LIKE 'portal_pin_hash'",
     "ALTER TABLE users ADD COLUMN portal_pin_hash VARCHAR(255) NOT NULL DEFAULT '' COMMENT '账本/报账二次密码'",
     "ALTER TABLE users ADD COLUMN portal_pin_hash VARCHAR(255) NOT NULL DEFAULT ''"},
};

constexpr const char* kMarker = "reimburse_clerk_flag_v1";

// Turns an exception into false so that a caller can go on to a second statement; the error text
// is lost.
bool try_execute(db::Connection& conn, const char* sql, const db::Params& params = {}) {
    try {
        conn.execute(sql, params);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void ensure_column(db::Connection& conn, const AccountColumn& col) {
    try {
        if (!conn.fetch_all(col.probe).empty()) return;
    } catch (const std::exception&) {
        // Cannot tell: the ALTER below fails harmlessly when the column is there.
    }
    const bool sqlite = conn.is_sqlite();
    if (!try_execute(conn, sqlite ? col.sqlite : col.mysql) && !try_execute(conn, sqlite ? col.mysql : col.sqlite))
        throw db::DbError(std::string("无法添加账号字段：") + col.probe);
}

}  // namespace

void ensure_users_account_columns(db::Connection& conn) {
    for (const auto& col : kColumns) ensure_column(conn, col);
    // Only the row's presence counts, not its value. Once it exists, an administrator whose flag
    // was later cleared stays cleared.
    if (conn.fetch_one("SELECT v FROM app_settings WHERE k=%s", {kMarker})) return;
    conn.execute("UPDATE users SET is_reimburse_clerk=1 WHERE role='admin' "
                 "AND (is_reimburse_clerk=0 OR is_reimburse_clerk IS NULL)");
    // If the plain insert fails, for instance on a duplicate key, INSERT IGNORE follows, and an
    // exception from that one reaches the caller.
    if (!try_execute(conn, "INSERT INTO app_settings(k, v) VALUES(%s, %s)", {kMarker, "1"}))
        conn.execute("INSERT IGNORE INTO app_settings(k, v) VALUES(%s, %s)", {kMarker, "1"});
}

}  // namespace vamor::api
