#include "api/village_affairs/figure_indexes.hpp"

namespace vamor::api {
namespace {

std::string digits_glob(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "[0-9]";
    return out;
}

// `d` (YYYY-MM-DD text) when it is a real date from year 1: SQLite's date() keeps 31 February as
// it is written, the '+0 days' modifier moves it on, so only a real date comes back unchanged.
std::string real_date(const std::string& d) {
    return "CASE WHEN substr(" + d + ",1,4)<>'0000' AND date(" + d + ",'+0 days')=" + d + " THEN " + d + " END";
}

std::string build() {
    const std::string b10 = "substr(birth_date,1,10)";
    // normalize_id_card: trimmed of ASCII white space and U+3000, spaces inside dropped. Upper
    // case is left out: it changes no digit and no length in bytes.
    const std::string n = "replace(replace(trim(id_card,' '||char(9,10,11,12,13)||'　'),' ',''),'　','')";
    const std::string bytes = "CAST(" + n + " AS BLOB)";
    const auto byte_text = [&](int from, int count) {
        return "CAST(substr(" + bytes + "," + std::to_string(from) + "," + std::to_string(count) + ") AS TEXT)";
    };
    const std::string long_date = byte_text(7, 4) + "||'-'||" + byte_text(11, 2) + "||'-'||" + byte_text(13, 2);
    const std::string short_date = "'19'||substr(" + n + ",7,2)||'-'||substr(" + n + ",9,2)||'-'||substr(" + n + ",11,2)";
    return "(CASE WHEN " + b10 + " GLOB '" + digits_glob(4) + "-" + digits_glob(2) + "-" + digits_glob(2) + "' AND (" +
           real_date(b10) + ") IS NOT NULL THEN 'B'||" + b10 +
           " WHEN typeof(id_card)<>'text' THEN NULL"
           " WHEN length(" + bytes + ")=18 AND substr(" + n + ",1,17) GLOB '" + digits_glob(17) + "' THEN 'E'||(" +
           real_date(long_date) + ")"
           " WHEN length(" + bytes + ")=15 THEN CASE WHEN " + n + " GLOB '" + digits_glob(15) + "' THEN 'F'||(" +
           real_date(short_date) + ") END"
           " WHEN length(" + bytes + ")>=14 AND " + byte_text(7, 8) + " GLOB '" + digits_glob(8) + "' THEN 'O'||(" +
           real_date(long_date) + ") END)";
}

}  // namespace

const std::string& birth_key_sql() {
    static const std::string sql = build();
    return sql;
}

void ensure_figure_indexes(db::Connection& conn) {
    static constexpr const char* kCreated = "(deleted_at, created_at, life_status)";
    if (!conn.is_sqlite()) {
        if (conn.fetch_all("SHOW INDEX FROM residents WHERE Key_name = %s", {"idx_living_created"}).empty())
            conn.execute(std::string("CREATE INDEX idx_living_created ON residents") + kCreated);
        return;
    }
    conn.execute(std::string("CREATE INDEX IF NOT EXISTS residents_idx_living_created ON residents") + kCreated);
    conn.execute(std::string("CREATE INDEX IF NOT EXISTS ") + kBirthKeyIndex + " ON residents(" + birth_key_sql() +
                 ", deleted_at, life_status, gender, birth_date, id_card)");
    // The dashboard once had a key of its own; it ages by the same rule as the cards now.
    conn.execute("DROP INDEX IF EXISTS residents_idx_dashboard_birth_key");
}

}  // namespace vamor::api
