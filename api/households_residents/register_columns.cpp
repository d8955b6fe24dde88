/*
 * Brings existing tables up to the columns the code expects and reads a stored land area as a
 * number. Both schema steps first find out whether a column is there and alter the table only if
 * it is not, so running them again changes nothing. The backend decides the column type and, for
 * land area, also the way of looking.
 */
#include "api/households_residents/register_columns.hpp"

#include <set>

#include "api/web/body.hpp"

namespace vamor::api {
namespace {

// Column names of `table` (SHOW COLUMNS runs on both backends).
std::set<std::string> column_names(db::Connection& conn, const char* table) {
    std::set<std::string> names;
    for (const auto& row : conn.fetch_all(std::string("SHOW COLUMNS FROM ") + table))
        if (row["Field"].is_string()) names.insert(row["Field"].get<std::string>());
    return names;
}

}  // namespace

void ensure_house_coords(db::Connection& conn) {
    const auto names = column_names(conn, "houses");
    if (!names.count("lat"))
        conn.execute(conn.is_sqlite() ? "ALTER TABLE houses ADD COLUMN lat REAL"
                                      : "ALTER TABLE houses ADD COLUMN lat DECIMAL(10,7) NULL COMMENT '纬度' AFTER remark");
    // Must follow the lat step: outside SQLite the new column is placed AFTER lat, and that
    // statement fails while lat does not exist.
    if (!names.count("lng"))
        conn.execute(conn.is_sqlite() ? "ALTER TABLE houses ADD COLUMN lng REAL"
                                      : "ALTER TABLE houses ADD COLUMN lng DECIMAL(10,7) NULL COMMENT '经度' AFTER lat");
}

void ensure_household_land_area(db::Connection& conn) {
    if (conn.is_sqlite()) {
        try {
            // Naming a missing column makes the statement fail even on an empty table, so the
            // exception itself is the answer.
            conn.fetch_all("SELECT land_area FROM households LIMIT 1");
        } catch (const std::exception&) {
            // SQLite accepts a NOT NULL column on an existing table only with a non-null default;
            // existing rows then read 0.
            conn.execute("ALTER TABLE households ADD COLUMN land_area REAL NOT NULL DEFAULT 0");
        }
        return;
    }
    if (conn.fetch_all("SHOW COLUMNS FROM households LIKE 'land_area'").empty())
        conn.execute("ALTER TABLE households ADD COLUMN land_area DECIMAL(16,6) NOT NULL DEFAULT 0 "
                     "COMMENT '户主耕地面积(亩)' AFTER head_name");
}

double fmt_land(const Json& value) { return web::json_to_float(value).value_or(0.0); }

}  // namespace vamor::api
