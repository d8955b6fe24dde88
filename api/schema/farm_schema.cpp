/*
 * Creates the plot and planting tables from two separate sets of statements, one per dialect, so a
 * column added to one set must be added to the other by hand. Plantings point to their plot
 * through plot_id, but no foreign key backs this: the database accepts a planting without a plot
 * and keeps plantings when their plot is deleted. An existing table is left as it is, so a changed
 * column list does not reach it.
 */
#include "api/schema/farm_schema.hpp"

namespace vamor::api {

void ensure_farm_tables(db::Connection& conn) {
    if (conn.is_sqlite()) {
        // Areas are floating point here, so sums can be off in the last digits: 0.1 + 0.2 is not
        // exactly 0.3. updated_at is filled on insert only, so an UPDATE has to set it itself.
        // SQLite's 'now' is UTC, which 'localtime' converts.
        conn.execute(
            "CREATE TABLE IF NOT EXISTS farm_plots (id INTEGER PRIMARY KEY AUTOINCREMENT,"
            " village VARCHAR(64) NOT NULL DEFAULT '', group_name VARCHAR(64) NOT NULL DEFAULT '',"
            " household VARCHAR(120) NOT NULL DEFAULT '', id_card VARCHAR(32) NOT NULL DEFAULT '',"
            " land_area REAL NOT NULL DEFAULT 0, created_at DATETIME DEFAULT (datetime('now','localtime')),"
            " updated_at DATETIME DEFAULT (datetime('now','localtime')))");
        // Nothing in the table ties the four rice areas to `area`; the database accepts rows where
        // they do not add up.
        conn.execute(
            "CREATE TABLE IF NOT EXISTS farm_plantings (id INTEGER PRIMARY KEY AUTOINCREMENT, plot_id INTEGER NOT NULL,"
            " planter_name VARCHAR(120) NOT NULL DEFAULT '', area REAL NOT NULL DEFAULT 0,"
            " early_rice REAL NOT NULL DEFAULT 0, middle_rice REAL NOT NULL DEFAULT 0, late_rice REAL NOT NULL DEFAULT 0,"
            " ratoon_rice REAL NOT NULL DEFAULT 0, remark VARCHAR(255) NOT NULL DEFAULT '',"
            " created_at DATETIME DEFAULT (datetime('now','localtime')), updated_at DATETIME DEFAULT (datetime('now','localtime')))");
        // Every plot answer reads its plantings.
        conn.execute("CREATE INDEX IF NOT EXISTS idx_fpl_plot ON farm_plantings(plot_id)");
        return;
    }
    // DECIMAL(16,6) keeps ten digits before the point and six after, so 1.23456789 is stored as
    // 1.234568. Here MySQL renews updated_at on a change. idx_fp_vgh serves searches by village,
    // or by village and group, but not by group alone.
    conn.execute(
        "CREATE TABLE IF NOT EXISTS farm_plots (id INT UNSIGNED NOT NULL AUTO_INCREMENT,"
        " village VARCHAR(64) NOT NULL DEFAULT '', group_name VARCHAR(64) NOT NULL DEFAULT '',"
        " household VARCHAR(120) NOT NULL DEFAULT '', id_card VARCHAR(32) NOT NULL DEFAULT '',"
        " land_area DECIMAL(16,6) NOT NULL DEFAULT 0, created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,"
        " updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP, PRIMARY KEY (id),"
        " KEY idx_fp_vgh (village, group_name, household), KEY idx_fp_id_card (id_card))"
        " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci");
    conn.execute(
        "CREATE TABLE IF NOT EXISTS farm_plantings (id INT UNSIGNED NOT NULL AUTO_INCREMENT, plot_id INT UNSIGNED NOT NULL,"
        " planter_name VARCHAR(120) NOT NULL DEFAULT '', area DECIMAL(16,6) NOT NULL DEFAULT 0,"
        " early_rice DECIMAL(16,6) NOT NULL DEFAULT 0, middle_rice DECIMAL(16,6) NOT NULL DEFAULT 0,"
        " late_rice DECIMAL(16,6) NOT NULL DEFAULT 0, ratoon_rice DECIMAL(16,6) NOT NULL DEFAULT 0,"
        " remark VARCHAR(255) NOT NULL DEFAULT '', created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,"
        " updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP, PRIMARY KEY (id),"
        " KEY idx_fpl_plot (plot_id)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci");
}

}  // namespace vamor::api
