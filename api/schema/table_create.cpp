/*
 * Joins fixed text around the caller's column list, one layout per dialect; the pieces go in
 * unescaped, so they must be constants and not input.
 */
#include "api/schema/table_create.hpp"

namespace vamor::api {

std::string create_table_sql(std::string_view table, std::string_view columns, bool sqlite,
                             std::string_view mysql_keys) {
    std::string sql = "CREATE TABLE IF NOT EXISTS " + std::string(table) + " (";
    // The keys are left out here, so a uniqueness rule must stand in the column text. updated_at
    // is set at insert only; an update has to write it itself.
    if (sqlite)  // SQLite's CURRENT_TIMESTAMP is UTC; every time stamp of the system is local time
        return sql + " id INTEGER PRIMARY KEY AUTOINCREMENT," + std::string(columns) +
               " created_at DATETIME DEFAULT (datetime('now','localtime')),"
               " updated_at DATETIME DEFAULT (datetime('now','localtime')))";
    return sql + " id INT UNSIGNED NOT NULL AUTO_INCREMENT," + std::string(columns) +
           " created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,"
           " updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP, " +
           std::string(mysql_keys) + ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";
}

}  // namespace vamor::api
