/*
 * Builds the tables of the money books by handing column text to create_table_sql, which adds the
 * id, the time stamps and the closing part. A table that exists is left untouched, so a column
 * added to this text reaches new databases only.
 */
#include "api/schema/portal_schema.hpp"

#include <string>

#include "api/schema/table_create.hpp"

namespace vamor::api {

// SQLite gets no key list, so the unique category name is written into the column there and as
// uk_name on MySQL.
void ensure_portal_tables(db::Connection& conn) {
    const bool sqlite = conn.is_sqlite();
    // Spliced between two literals in both tables with an amount, so it starts with a space and
    // ends with a comma.
    const std::string amount = sqlite ? " amount REAL NOT NULL DEFAULT 0," : " amount DECIMAL(12,2) NOT NULL DEFAULT 0.00,";
    conn.execute(create_table_sql("ledger_records",
                                  " type VARCHAR(10) NOT NULL DEFAULT 'expense', category VARCHAR(64) NOT NULL DEFAULT ''," +
                                      amount +
                                      " record_date DATE NOT NULL, note VARCHAR(255) NOT NULL DEFAULT '',"
                                      " created_by INT UNSIGNED NULL,",
                                  sqlite, "PRIMARY KEY (id), KEY idx_date (record_date), KEY idx_type (type)"));
    // Entries name their category: one row per name on both backends.
    conn.execute(create_table_sql("reimburse_categories",
                                  std::string(" name VARCHAR(64) NOT NULL") + (sqlite ? " UNIQUE," : ",") +
                                      " require_project TINYINT(1) NOT NULL DEFAULT 0, created_by INT UNSIGNED NULL,",
                                  sqlite, "PRIMARY KEY (id), UNIQUE KEY uk_name (name)"));
    // parent_id and project_id carry no foreign key: the database does not stop a parent from
    // being deleted while entries still name it.
    conn.execute(create_table_sql(
        "reimburse_records",
        " created_by INT UNSIGNED NOT NULL, status VARCHAR(20) NOT NULL DEFAULT 'pending', occur_date DATE NOT NULL,"
        " category VARCHAR(64) NOT NULL DEFAULT ''," +
            amount +
            " summary VARCHAR(255) NOT NULL DEFAULT '', note VARCHAR(255) NOT NULL DEFAULT '',"
            " project_id INT UNSIGNED NULL, is_bundle TINYINT(1) NOT NULL DEFAULT 0, parent_id INT UNSIGNED NULL,"
            " registered_at DATE NULL, invoiced_at DATE NULL, counted_at DATE NULL, claimed_at DATE NULL,"
            " paid_at DATE NULL,",
        sqlite,
        "PRIMARY KEY (id), KEY idx_user_status (created_by, status), KEY idx_occur (occur_date), "
        "KEY idx_parent (parent_id)"));
}

}  // namespace vamor::api
