/*
 * Turns the free wording of spreadsheet cells into the fixed values that the imports store. The
 * text rules refuse nothing: wording they do not recognise falls back to a default, so a caller
 * gets a usable value for whatever the cell holds. Only the group lookup touches the database, and
 * it may insert a row.
 */
#include "api/spreadsheets/import_rules.hpp"

#include "api/services.hpp"
#include "common/text.hpp"

namespace vamor::api {

int parse_yes_no(std::string_view text) {
    const std::string t = ascii_lower(trim(text));
    if (t.empty()) return 0;
    for (const char* yes : {"1", "是", "y", "yes", "true", "有", "空挂", "人户分离"})
        if (t == yes) return 1;
    for (const char* no : {"0", "否", "n", "no", "false", "无"})
        if (t == no) return 0;
    // Reached only when no whole word matched; a longer phrase such as "是的" then counts as yes
    // because it contains a mark.
    for (const char* mark : {"是", "空挂", "分离"})
        if (t.find(mark) != std::string::npos) return 1;
    return 0;
}

std::string import_gender(std::string_view text) {
    const std::string t = trim(text);
    return t == "男" || t == "女" || t == "未知" ? t : "未知";
}

std::string import_life_status(std::string_view text) {
    const std::string t = trim(text);
    if (t.empty()) return "在世";
    if (t == "在世" || t == "去世") return t;
    for (const char* mark : {"逝", "亡", "故"})
        if (t.find(mark) != std::string::npos) return "去世";
    return "在世";
}

std::optional<std::int64_t> ensure_group_id(db::Connection& conn, std::string_view name) {
    const std::string n = trim(name);
    if (n.empty()) return std::nullopt;
    const Json id = conn.fetch_value("SELECT id FROM village_groups WHERE name=%s ORDER BY id LIMIT 1", {n});
    if (!id.is_null()) return json_int(id);
    // The insert uses the caller's connection, so a later row with the same name finds this group
    // through the SELECT above instead of making a second one.
    return conn.execute("INSERT INTO village_groups(name, code, sort_order) VALUES(%s,%s,0)", {n, n}).lastrowid;
}

bool is_example_text(std::string_view text) {
    return text.find("示例") != std::string_view::npos || text.find("导入前请删") != std::string_view::npos;
}

}  // namespace vamor::api
