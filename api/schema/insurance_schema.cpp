/*
 * Creates the person table, one result table per entry of result_pages(), and the preferences
 * table. The result tables take their columns from that list, but an existing table does not gain
 * a column added to the list later. Persons come first because the SQLite result tables refer to
 * them. MySQL gets its indexes inside CREATE TABLE, SQLite through separate statements at the end.
 */
#include "api/schema/insurance_schema.hpp"

#include <string>

namespace vamor::api {
namespace {

// MySQL index name of each row table's person column.
std::string_view person_index(std::string_view table) {
    // SQLite uses these names too, and there an index name is unique in the whole database, not
    // per table. A further result table therefore needs its own name: with the fallback, IF NOT
    // EXISTS would skip its index.
    if (table == "yibao_insure_row") return "idx_yibao_insure_pid";
    if (table == "yibao_resident_fee_row") return "idx_yibao_fee_pid";
    return "idx_yibao_nat_pid";
}

std::string mysql_width(std::string_view column) {
    // Widths count towards MySQL's row limit of 65,535 bytes: in utf8mb4 a VARCHAR(64) takes up to
    // 256 bytes of it and a VARCHAR(255) up to 1,020.
    for (const char* wide : {"险种名称", "参保地", "医保区划", "乡镇医保区划", "基层医保区划", "险种类型", "统筹区"})
        if (column == wide) return "VARCHAR(128)";
    if (column == "参保单位" || column == "单位名称") return "VARCHAR(255)";
    return "VARCHAR(64)";
}

}  // namespace

void ensure_insurance_tables(db::Connection& conn) {
    const bool sqlite = conn.is_sqlite();
    if (sqlite) {
        // The unique id_card allows one row per card. Name, group and phone may be NULL here but
        // not in the MySQL table, so readers must cope with both.
        conn.execute(
            "CREATE TABLE IF NOT EXISTS yibao_person (id INTEGER PRIMARY KEY AUTOINCREMENT, resident_id TEXT, name TEXT,"
            " id_card TEXT NOT NULL UNIQUE, group_name TEXT, phone TEXT, status TEXT NOT NULL DEFAULT '待查',"
            " captured_at TEXT, updated_at TEXT, note TEXT DEFAULT '')");
    } else {
        conn.execute(
            "CREATE TABLE IF NOT EXISTS yibao_person (id INT UNSIGNED NOT NULL AUTO_INCREMENT, resident_id VARCHAR(64) NULL,"
            " name VARCHAR(64) NOT NULL DEFAULT '', id_card VARCHAR(32) NOT NULL, group_name VARCHAR(64) NOT NULL DEFAULT '',"
            " phone VARCHAR(32) NOT NULL DEFAULT '', status VARCHAR(32) NOT NULL DEFAULT '待查', captured_at VARCHAR(32) NULL,"
            " updated_at VARCHAR(32) NULL, note VARCHAR(255) NOT NULL DEFAULT '', PRIMARY KEY (id),"
            " UNIQUE KEY uk_yibao_id_card (id_card)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
    }
    for (const auto& page : result_pages()) {
        std::string sql = "CREATE TABLE IF NOT EXISTS " + std::string(page.table);
        if (sqlite) {
            sql += " (id INTEGER PRIMARY KEY AUTOINCREMENT, person_id INTEGER NOT NULL, row_no INTEGER NOT NULL DEFAULT 0";
            // SQLite accepts MySQL's backtick quoting. Names are not escaped, so a page column
            // must not contain a backtick.
            for (const auto c : page.columns) sql += ", `" + std::string(c) + "` TEXT";
            // SQLite cascades only on connections with foreign keys switched on. The MySQL table
            // has no foreign key, so deleting a person there leaves the result rows.
            sql += ", row_json TEXT, FOREIGN KEY(person_id) REFERENCES yibao_person(id) ON DELETE CASCADE)";
        } else {
            sql += " (id INT UNSIGNED NOT NULL AUTO_INCREMENT, person_id INT UNSIGNED NOT NULL, row_no INT NOT NULL DEFAULT 0";
            for (const auto c : page.columns) sql += ", `" + std::string(c) + "` " + mysql_width(c) + " NULL";
            sql += ", row_json MEDIUMTEXT NULL, PRIMARY KEY (id), KEY " + std::string(person_index(page.table)) +
                   " (person_id)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";
        }
        conn.execute(sql);
    }
    // The CHECK holds the SQLite table to a single row with id 1; in MySQL that is left to the
    // code that writes it.
    conn.execute(sqlite ? "CREATE TABLE IF NOT EXISTS yibao_prefs (id INTEGER PRIMARY KEY CHECK (id=1), query_url TEXT,"
                          " auto_batch INTEGER NOT NULL DEFAULT 1)"
                        : "CREATE TABLE IF NOT EXISTS yibao_prefs (id INT NOT NULL, query_url VARCHAR(512) NULL,"
                          " auto_batch INT NOT NULL DEFAULT 1, PRIMARY KEY (id)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
    if (sqlite) {
        conn.execute("CREATE INDEX IF NOT EXISTS idx_yibao_person_id_card ON yibao_person(id_card)");
        for (const auto& page : result_pages())
            conn.execute("CREATE INDEX IF NOT EXISTS " + std::string(person_index(page.table)) + " ON " +
                         std::string(page.table) + "(person_id)");
    }
}

}  // namespace vamor::api
