/*
 * Creates the roster table, then brings an older one up to date by probing for each later column
 * and adding it when the probe returns no row. New tables take their columns from kColumns and
 * existing ones from kLaterColumns, so a later column has to stand in both.
 */
#include "api/schema/roster_schema.hpp"

#include "api/schema/table_create.hpp"

namespace vamor::api {
namespace {

// Ends with a comma because create_table_sql puts created_at right after it.
constexpr const char* kColumns =
    " resident_id INT UNSIGNED NULL, name VARCHAR(50) NOT NULL DEFAULT '', id_card VARCHAR(32) NOT NULL DEFAULT '',"
    " phone VARCHAR(30) NOT NULL DEFAULT '', gender VARCHAR(10) NOT NULL DEFAULT '未知',"
    " role_title VARCHAR(50) NOT NULL DEFAULT '村委委员', duty_desc VARCHAR(255) NOT NULL DEFAULT '',"
    " grid_id INT UNSIGNED NULL, team_type VARCHAR(20) NOT NULL DEFAULT 'committee',"
    " term_start DATE NULL, term_end DATE NULL, is_current TINYINT(1) NOT NULL DEFAULT 1,"
    " address VARCHAR(255) NOT NULL DEFAULT '', remark VARCHAR(255) NOT NULL DEFAULT '',"
    " sort_order INT NOT NULL DEFAULT 0,";

// Reaches a newly created MySQL table only; a column added to an older table comes without its
// index.
constexpr const char* kKeys =
    "PRIMARY KEY (id), KEY idx_cm_resident (resident_id), KEY idx_cm_role (role_title),"
    " KEY idx_cm_team (team_type), KEY idx_cm_grid (grid_id)";

// Columns of rosters from before the four teams shared the table.
constexpr struct {
    const char* probe;  // a fixed name, never input
    const char* add;
    const char* add_unsigned;  // where the first form is refused
} kLaterColumns[] = {
    {"SHOW COLUMNS FROM committee_members LIKE 'team_type'",
     "ALTER TABLE committee_members ADD COLUMN team_type VARCHAR(20) NOT NULL DEFAULT 'committee'", nullptr},
    {"SHOW COLUMNS FROM committee_members LIKE 'duty_desc'",
     "ALTER TABLE committee_members ADD COLUMN duty_desc VARCHAR(255) NOT NULL DEFAULT ''", nullptr},
    {"SHOW COLUMNS FROM committee_members LIKE 'grid_id'", "ALTER TABLE committee_members ADD COLUMN grid_id INTEGER DEFAULT NULL",
     "ALTER TABLE committee_members ADD COLUMN grid_id INT UNSIGNED DEFAULT NULL"},
};

}  // namespace

void ensure_roster_table(db::Connection& conn) {
    conn.execute(create_table_sql("committee_members", kColumns, conn.is_sqlite(), kKeys));
    for (const auto& col : kLaterColumns) {
        if (!conn.fetch_all(col.probe).empty()) continue;
        try {
            conn.execute(col.add);
        } catch (const db::DbError&) {
            // Without a second form there is nothing left to try, so the first error goes on to
            // the caller, as does a failure of the second form.
            if (!col.add_unsigned) throw;
            conn.execute(col.add_unsigned);
        }
    }
}

}  // namespace vamor::api
