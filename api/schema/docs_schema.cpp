/*
 * Creates the two document tables, then compares the columns of village_docs with what is expected
 * and adds what an older table lacks. The order matters: CREATE leaves an existing table as it is,
 * and resident_id must exist before its index can be built. Missing parts are looked for first, so
 * a repeated run changes nothing.
 */
#include "api/schema/docs_schema.hpp"

#include <set>
#include <string>

#include "api/schema/table_create.hpp"

namespace vamor::api {

void ensure_docs_tables(db::Connection& conn) {
    const bool sqlite = conn.is_sqlite();
    // MySQL's TEXT ends at 65,535 bytes, about 21,000 Chinese characters in utf8mb4, while
    // MEDIUMTEXT holds about 16 MB. SQLite's TEXT has no such step.
    const std::string long_text = sqlite ? "TEXT" : "MEDIUMTEXT";
    conn.execute(create_table_sql("village_doc_templates",
                                  " title VARCHAR(200) NOT NULL DEFAULT '', prefix VARCHAR(16) NOT NULL DEFAULT 'ZM',"
                                  " body_text " + long_text + " NOT NULL, fields_json TEXT NOT NULL,"
                                  " created_by INT UNSIGNED NULL,",
                                  sqlite, "PRIMARY KEY (id), KEY idx_tpl_title (title)"));
    conn.execute(create_table_sql(
        "village_docs",
        " kind VARCHAR(16) NOT NULL DEFAULT 'cert', template_key VARCHAR(40) NOT NULL DEFAULT 'blank',"
        " title VARCHAR(200) NOT NULL DEFAULT '', doc_no VARCHAR(64) NOT NULL DEFAULT '',"
        " party_name VARCHAR(80) NOT NULL DEFAULT '', id_card VARCHAR(32) NOT NULL DEFAULT '',"
        " body_text " + long_text + " NOT NULL, fields_json TEXT NULL, status VARCHAR(16) NOT NULL DEFAULT 'draft',"
        " doc_date DATE NOT NULL, use_seal TINYINT(1) NOT NULL DEFAULT 1, resident_id INT UNSIGNED NULL,"
        " created_by INT UNSIGNED NULL,",
        sqlite,
        "PRIMARY KEY (id), KEY idx_docs_date (doc_date), KEY idx_docs_status (status), KEY idx_docs_no (doc_no), "
        "KEY idx_docs_resident (resident_id)"));
    // A register made before documents had their own seal switch and resident link.
    std::set<std::string> present;
    // SHOW COLUMNS gives one row per column with its name under "Field"; a row without a string
    // there is skipped.
    for (const auto& row : conn.fetch_all("SHOW COLUMNS FROM village_docs"))
        if (const auto it = row.find("Field"); it != row.end() && it->is_string()) present.insert(it->get<std::string>());
    // The default switches the seal on for documents already in the register.
    if (!present.count("use_seal")) conn.execute("ALTER TABLE village_docs ADD COLUMN use_seal TINYINT(1) NOT NULL DEFAULT 1");
    // Nullable, so older documents simply have no resident linked.
    if (!present.count("resident_id")) conn.execute("ALTER TABLE village_docs ADD COLUMN resident_id INT UNSIGNED NULL");
    // SQLite has no KEY clause inside CREATE TABLE, so its indexes need statements of their own.
    if (sqlite) {
        conn.execute("CREATE INDEX IF NOT EXISTS idx_docs_resident ON village_docs(resident_id)");
        // Numbering reads the numbers of one prefix and year.
        conn.execute("CREATE INDEX IF NOT EXISTS idx_docs_no ON village_docs(doc_no)");
    } else if (conn.fetch_all("SHOW INDEX FROM village_docs WHERE Key_name='idx_docs_resident'").empty()) {
        // MySQL refuses a second index of the same name, hence the lookup first. A table just
        // created already has this one from its key list.
        conn.execute("ALTER TABLE village_docs ADD INDEX idx_docs_resident (resident_id)");
    }
}

}  // namespace vamor::api
