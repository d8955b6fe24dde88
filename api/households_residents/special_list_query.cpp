/*
 * Turns a list request into SQL and handles the single-row reads and writes of a list. A request
 * becomes a ListQuery, its search text becomes conditions in an SqlWhere, and one page is read
 * with both. A create calls link_new_row before insert_row, so that the identity columns copied
 * from the linked row are the ones stored; an update calls require_row and check_link_target
 * before update_row. Refused input leaves as an HttpError before the row is written.
 */
#include "api/households_residents/special_list_query.hpp"

#include <stdexcept>

#include "api/web/http_error.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

std::string placeholders(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += i ? ",%s" : "%s";
    return out;
}

// A link that is missing, null or not convertible reads as 0, which both callers take as no link
// chosen.
std::int64_t link_id(const Json& record, const SpecialKind& kind) {
    return web::json_to_int(record.value(kind.link_column(), Json())).value_or(0);
}

}  // namespace

ListQuery read_list_query(const web::Request& rq) {
    ListQuery out;
    out.q = trim(rq.query_text("q"));
    out.online = rq.query_bool("online", true);
    out.paging = read_paging(rq, 20, 500);
    return out;
}

// Values are appended in the order of their conditions, because the %s markers are filled by
// position. The condition is joined by AND as it stands, so one containing OR has to bring its own
// parentheses, as add_search does.
void SqlWhere::add(std::string_view condition, const db::Params& values) {
    if (!sql.empty()) sql += " AND ";
    sql += condition;
    params.insert(params.end(), values.begin(), values.end());
}

void add_search(SqlWhere& where, const SpecialKind& kind, std::string_view q, bool plain) {
    const std::string text = trim(q);
    if (text.empty() || kind.search.empty()) return;
    std::string any;
    db::Params values;
    for (const auto& column : kind.search) {
        if (!any.empty()) any += " OR ";
        if (!plain && column == "id_card") {
            // Matched by equality, once as typed and once normalised, so a row is found whichever
            // of the two forms it holds.
            any += column + " IN (%s,%s)";
            values.push_back(text);
            values.push_back(id_card::normalize_id_card(text));
        } else if (!plain && column == "phone") {
            any += column + "=%s";
            values.push_back(text);
        } else {
            any += column + " LIKE %s";
            values.push_back(like_pattern(text));
        }
    }
    where.add("(" + any + ")", values);
}

ListPage read_list_page(db::Connection& conn, const SpecialKind& kind, const SqlWhere& where, const ListQuery& query) {
    ListPage out;
    out.paging = query.paging;
    const std::string order = " ORDER BY id DESC";
    // Has to run before offset() is read below: when the query locates a record, this moves the
    // paging to the page holding it. It gets the same condition as the count and the rows, so all
    // three speak of one set.
    out.paging.find_newest_first(conn, " FROM " + kind.table, where.clause(), where.params);
    out.total = web::json_to_int(conn.fetch_value("SELECT COUNT(*) FROM " + kind.table + where.clause(), where.params))
                    .value_or(0);
    db::Params params = where.params;
    params.push_back(out.paging.size);
    params.push_back(out.paging.offset());
    out.rows = conn.fetch_all("SELECT * FROM " + kind.table + where.clause() + order + " LIMIT %s OFFSET %s", params);
    return out;
}

db::Row link_new_row(db::Connection& conn, const SpecialKind& kind, Json& record) {
    const bool resident = kind.link == ListLink::resident;
    const std::int64_t id = link_id(record, kind);
    if (id == 0) throw web::HttpError(400, resident ? "请先选择户籍居民" : "请先选择户籍户");
    std::optional<db::Row> linked =
        resident
            ? conn.fetch_one("SELECT id, name, id_card, phone, gender, household_id FROM residents WHERE id=%s", {id})
            : conn.fetch_one("SELECT id, head_name FROM households WHERE id=%s", {id});
    if (!linked) throw web::HttpError(400, resident ? "所选居民不存在" : "所选户籍户不存在");
    record[kind.link_column()] = id;
    if (resident) {
        record["name"] = text_value((*linked)["name"]);
        record["id_card"] = text_value((*linked)["id_card"]);
        record["phone"] = text_value((*linked)["phone"]);
        record["gender"] = normalize_gender((*linked)["gender"]);
    } else {
        std::string head = text_value((*linked)["head_name"]);
        // A household without a head name keeps the one the record brought.
        if (head.empty()) head = text_value(record.value("head_name", Json()));
        record["head_name"] = head;
    }
    // Looks by the link alone, not by name or number; one row with this link is enough to refuse.
    if (conn.fetch_one("SELECT id FROM " + kind.table + " WHERE " + kind.link_column() + "=%s LIMIT 1", {id}))
        throw web::HttpError(400, (resident ? "该居民已是" : "该户籍户已是") + kind.label + "，请勿重复添加");
    return std::move(*linked);
}

void check_link_target(db::Connection& conn, const SpecialKind& kind, Json& record) {
    const std::int64_t id = link_id(record, kind);
    if (id == 0) {
        // Null rather than 0, so an unlinked row does not point at a row with id 0.
        record[kind.link_column()] = nullptr;
        return;
    }
    const bool resident = kind.link == ListLink::resident;
    if (!conn.fetch_one(resident ? "SELECT id FROM residents WHERE id=%s" : "SELECT id FROM households WHERE id=%s",
                        {id}))
        throw web::HttpError(400, resident ? "所选居民不存在" : "所选户籍户不存在");
}

db::Row require_row(db::Connection& conn, const SpecialKind& kind, std::int64_t rid) {
    auto row = conn.fetch_one("SELECT * FROM " + kind.table + " WHERE id=%s", {rid});
    if (!row) throw web::HttpError(404, kind.label + "不存在");
    return std::move(*row);
}

std::int64_t insert_row(db::Connection& conn, const SpecialKind& kind, const Json& record) {
    std::string columns;
    db::Params params;
    // One loop builds names and values, which keeps them in step; a field the record lacks is
    // bound as null.
    for (const auto& field : kind.fields) {
        columns += columns.empty() ? field : ", " + field;
        params.push_back(record.value(field, Json()));
    }
    return conn
        .execute("INSERT INTO " + kind.table + " (" + columns + ") VALUES (" + placeholders(params.size()) + ")",
                 params)
        .lastrowid;
}

void update_row(db::Connection& conn, const SpecialKind& kind, std::int64_t rid, const Json& record,
                const std::vector<std::string>& columns) {
    std::string sets;
    db::Params params;
    for (const auto& column : columns) {
        // The name goes into the SQL text, so one outside the registry entry stops the whole
        // update before anything is executed.
        if (!kind.has_field(column)) throw std::invalid_argument("not a column of " + kind.table + ": " + column);
        sets += (sets.empty() ? "" : ", ") + column + "=%s";
        params.push_back(record.value(column, Json()));
    }
    if (sets.empty()) return;
    // Last, because the marker of WHERE follows those of SET.
    params.push_back(rid);
    conn.execute("UPDATE " + kind.table + " SET " + sets + " WHERE id=%s", params);
}

}  // namespace vamor::api
