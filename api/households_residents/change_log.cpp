/*
 * Records field changes in change_logs and serves them as a filtered, paged history. Writers come
 * through write_change, directly or by way of diff_and_log, which compares two records and logs
 * the fields that differ. The history route grows its WHERE text and its parameter list side by
 * side, counts the matches, reads one page, and then adds group names, masks numbers and attaches
 * labels. One flag for the caller's rights steers both the search and the masking, and one SQL
 * expression supplies both the shown action and the filter on it.
 */
#include "api/households_residents/change_log.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "api/number_search.hpp"
#include "api/paging.hpp"
#include "common/change_labels.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// Applies to the detail whatever value_max a caller passes to write_change.
constexpr std::size_t kDetailMax = 500;

// The count is part of the type, so a fifteenth pair does not compile until it is raised. A column
// not listed here is shown under its own name by the route.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kFieldLabels{{
    {"name", "姓名"},
    {"id_card", "身份证号"},
    {"phone", "手机号"},
    {"gender", "性别"},
    {"relation", "与户主关系"},
    {"household_id", "户籍户"},
    {"remark", "备注"},
    {"household_no", "户号"},
    {"head_name", "户主"},
    {"house_id", "房屋"},
    {"building", "楼栋"},
    {"unit", "单元"},
    {"room_no", "门牌"},
    {"address", "地址"},
}};

}  // namespace

// The placeholders are positional: the eight values must stay in the order of the column list.
// Values are turned into text first and cut afterwards.
void write_change(db::Connection& conn, const ChangeRow& row, std::size_t value_max) {
    conn.execute(
        "INSERT INTO change_logs(entity_type, entity_id, action, field_name, old_value, new_value, detail, user_id) "
        "VALUES(%s,%s,%s,%s,%s,%s,%s,%s)",
        {row.entity_type, row.entity_id, row.action, row.field_name, u8_truncate(value_text(row.old_value), value_max),
         u8_truncate(value_text(row.new_value), value_max), u8_truncate(row.detail, kDetailMax), row.user_id});
}

void diff_and_log(db::Connection& conn, const ChangeDiff& diff) {
    // A record that is no object, a missing field and a null all read as "". Given a null old_row,
    // diff_and_log therefore logs just the fields that have text in the new row.
    const auto value_of = [](const Json& record, std::string_view name) -> Json {
        if (!record.is_object()) return "";
        const auto it = record.find(name);
        return it == record.end() || it->is_null() ? Json("") : *it;
    };
    for (const std::string_view name : diff.fields) {
        const Json before = value_of(diff.old_row, name);
        const Json after = value_of(diff.new_row, name);
        // The text forms are compared in full, before write_change cuts them. Two values that
        // differ only after the 500th character still give a row, though its stored old and new
        // texts look the same.
        if (value_text(before) == value_text(after)) continue;
        write_change(conn, {.user_id = diff.user_id,
                            .entity_type = diff.entity_type,
                            .entity_id = diff.entity_id,
                            .action = diff.action,
                            .field_name = std::string(name),
                            .old_value = before,
                            .new_value = after,
                            .detail = change_field_label(name) + "变更"});
    }
}

// The alias is pasted into the SQL, so it must be a fixed name. COALESCE makes a null value count
// as empty. A member row stored as move_in with an old value and no new one reads move_out; if
// both values are filled, or both empty, neither branch applies and the stored action stands.
std::string shown_action_sql(std::string_view cl) {
    const std::string a(cl);
    const std::string member = a + ".field_name='member' AND " + a + ".action IN ('move_in','move_out')";
    const std::string old_set = "COALESCE(" + a + ".old_value,'')<>''", new_set = "COALESCE(" + a + ".new_value,'')<>''";
    return "(CASE WHEN " + member + " AND " + old_set + " AND NOT " + new_set + " THEN 'move_out'" +
           " WHEN " + member + " AND " + new_set + " AND NOT " + old_set + " THEN 'move_in' ELSE " + a + ".action END)";
}

// The returned view points into the constant table, so it stays valid after the call.
std::string_view field_label(std::string_view column) {
    for (const auto& [name, label] : kFieldLabels)
        if (name == column) return label;
    return {};
}

// Overwrites the values in the row itself, so whatever needs the stored numbers must run earlier.
// A null field_name equals neither name, and such a row is left alone.
void mask_change_values(db::Row& row, const Services& s, bool plain) {
    if (plain) return;
    const Json& field = row["field_name"];
    const bool id_card = field == "id_card";
    if (!id_card && field != "phone") return;
    for (const char* key : {"old_value", "new_value"})
        row[key] = id_card ? s.mask_id_card(row[key], false) : s.mask_phone(row[key], false);
}

void name_group_values(db::Connection& conn, std::vector<db::Row>& rows) {
    const auto is_group_row = [](const db::Row& row) { return row.value("field_name", Json()) == "group_id"; };
    // The groups are read only when the page holds a group_id row, and then once for all rows
    // rather than once per row.
    if (std::none_of(rows.begin(), rows.end(), is_group_row)) return;
    std::map<std::string, std::string> names;
    // Keyed by the id's text because change_logs keeps its values as text: a stored "3" finds
    // group 3, and an empty value finds nothing.
    for (const auto& g : conn.fetch_all("SELECT id, name FROM village_groups"))
        names[value_text(g["id"])] = value_text(g["name"]);
    for (auto& row : rows) {
        if (!is_group_row(row)) continue;
        for (const auto& [value, label] : {std::pair{"old_value", "old_label"}, std::pair{"new_value", "new_label"}}) {
            const auto it = names.find(trim(value_text(row.value(value, Json()))));
            row[label] = it == names.end() ? std::string() : it->second;
        }
    }
}

// The search text on a change row: its detail, its user's name, and its old or new value. Values
// of ID-card and phone rows are numbers, matched whole for callers who see them masked.
std::string change_search(const std::string& q, bool plain, db::Params& params) {
    const std::string like = like_pattern(q);
    std::string sql = "(cl.detail LIKE %s OR u.username LIKE %s";
    params.insert(params.end(), {like, like});
    if (plain) {
        params.insert(params.end(), {like, like});
        return sql + " OR cl.old_value LIKE %s OR cl.new_value LIKE %s)";
    }
    // COALESCE is needed because a null field_name would make NOT IN yield null, and rows about a
    // whole record would drop out of the search.
    sql += " OR (COALESCE(cl.field_name, '') NOT IN ('id_card', 'phone') AND (cl.old_value LIKE %s OR cl.new_value LIKE %s))";
    params.insert(params.end(), {like, like});
    for (const auto& [field, kind] : {std::pair{"id_card", NumberKind::id_card}, std::pair{"phone", NumberKind::phone}}) {
        sql += std::string(" OR (cl.field_name = '") + field + "' AND (";
        // Two statements fix the order in which the calls append their parameters; C++ leaves it
        // open for operands of one + expression.
        sql += number_match("cl.old_value", kind, q, false, params) + " OR ";
        sql += number_match("cl.new_value", kind, q, false, params) + "))";
    }
    return sql + ")";
}

void register_change_log_routes(App& app, const Services& s) {
    app.get("/api/change_logs", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        const bool plain = s.can_see_plain(user, true);
        const std::string entity_type = trim(rq.query_text("entity_type"));
        const std::int64_t entity_id = rq.query_int("entity_id", 0);
        const std::string action = trim(rq.query_text("action"));
        const std::string q = trim(rq.query_text("q"));
        const Paging page = read_paging(rq, 50, 200);

        const std::string shown_action = shown_action_sql("cl");
        std::string where = " WHERE 1=1";
        db::Params params;
        if (!entity_type.empty()) {
            where += " AND cl.entity_type=%s";
            params.push_back(entity_type);
        }
        // Zero, the default when the parameter is absent, means no filter on the record.
        if (entity_id) {
            where += " AND cl.entity_id=%s";
            params.push_back(entity_id);
        }
        if (!action.empty()) {
            // A row shows another action than its stored one only between the two move codes, so
            // the stored action narrows the rows first (its index) and the shown one decides.
            const bool move = action == "move_in" || action == "move_out";
            where += move ? " AND cl.action IN ('move_in','move_out')" : " AND cl.action=%s";
            // An action such as "update" is bound twice, for the stored and for the shown action.
            // A move code is bound once, since its pair of stored codes is written into the SQL.
            if (!move) params.push_back(action);
            where += " AND " + shown_action + "=%s";
            params.push_back(action);
        }
        if (!q.empty()) where += " AND " + change_search(q, plain, params);
        // The count needs the users join too, because the search reads u.username. LEFT JOIN keeps
        // changes that have no matching user.
        const std::string from = " FROM change_logs cl LEFT JOIN users u ON u.id=cl.user_id";
        Json total;
        std::vector<db::Row> rows;
        {
            auto block = s.db();
            total = block->fetch_value("SELECT COUNT(*)" + from + where, params);
            // Appended only after the count, whose statement has no LIMIT and OFFSET placeholders.
            params.push_back(page.size);
            params.push_back(page.offset());
            rows = block->fetch_all("SELECT cl.*, " + shown_action + " AS shown_action, u.username, u.display_name" + from +
                                        where + " ORDER BY cl.id DESC LIMIT %s OFFSET %s",
                                    params);
            // Still inside the block, as it may run a query of its own on this connection.
            name_group_values(block.conn(), rows);
        }
        Json items = Json::array();
        for (auto& row : rows) {
            // Copied as text before the row is moved into the answer; a null name becomes "" and
            // so gets an empty label.
            const std::string field = row["field_name"].is_string() ? row["field_name"].get<std::string>() : "";
            mask_change_values(row, s, plain);
            const std::string_view label = field_label(field);
            row["field_label"] = label.empty() ? field : std::string(label);
            items.push_back(std::move(row));
        }
        return Json{{"total", json_int(total)}, {"items", std::move(items)}};
    });
}

}  // namespace vamor::api
