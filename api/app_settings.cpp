/*
 * Reads and upserts single text values in app_settings, where a failed read falls back but a
 * failed write throws.
 */
#include "api/app_settings.hpp"

namespace vamor::api {

std::string setting_get(db::Connection& conn, std::string_view key, std::string fallback) {
    try {
        const Json v = conn.fetch_value("SELECT v FROM app_settings WHERE k=%s", {std::string(key)});
        // A missing row or a NULL gives no string, so it ends in the fallback.
        if (v.is_string()) return v.get<std::string>();
    } catch (const db::DbError&) {
        // An unreadable setting reads as unset.
    }
    return fallback;
}

void setting_set(db::Connection& conn, std::string_view key, std::string_view value) {
    conn.execute("INSERT INTO app_settings(k, v) VALUES(%s, %s) ON DUPLICATE KEY UPDATE v=VALUES(v)",
                 {std::string(key), std::string(value)});
}

}  // namespace vamor::api
