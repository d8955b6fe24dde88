// What the routes of the special lists and of the civil-affairs lists share: the list query, the
// search condition, one page of rows, and the reads and writes of one list row. Table and column
// names come only from the registry entry passed in; every value is bound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/paging.hpp"
#include "api/households_residents/special_lists.hpp"
#include "api/web/request.hpp"

namespace vamor::api {

struct ListQuery {
    std::string q;  // trimmed
    bool online = true;
    Paging paging;
};

// q (default empty), online (default true), page (at least 1, default 1), page_size (1 to 500,
// default 20). Throws HttpError 422 for a value that does not convert or lies out of range.
ListQuery read_list_query(const web::Request& rq);

// A WHERE clause built from conditions joined by AND.
struct SqlWhere {
    std::string sql;
    db::Params params;
    void add(std::string_view condition, const db::Params& values = {});
    std::string clause() const { return sql.empty() ? std::string() : " WHERE " + sql; }
};

// Adds "q is in one of the kind's search columns" (nothing for an empty q), by LIKE as every list
// search matches (% and _ are wildcards); for a caller who may not see plain numbers, id_card and
// phone match only the whole value, so that a masked number cannot be rebuilt by searching.
void add_search(SqlWhere& where, const SpecialKind& kind, std::string_view q, bool plain);

struct ListPage {
    std::int64_t total = 0;
    std::vector<db::Row> rows;  // every column, newest (highest id) first
    Paging paging;              // the page read: the query's, or the one holding the record it locates
};
ListPage read_list_page(db::Connection& conn, const SpecialKind& kind, const SqlWhere& where, const ListQuery& query);

// For a create: the record's link must name a resident (household) row, deleted ones included;
// the identity columns are copied from it (name, id_card, phone, gender of a resident; the head's
// name of a household, else the record's), and the list must not hold that person yet. Gives the
// linked row. Throws HttpError 400 with the list's messages.
db::Row link_new_row(db::Connection& conn, const SpecialKind& kind, Json& record);

// For an update: a non-zero link must name an existing resident (household); 0 becomes null.
// Throws HttpError 400 "所选居民不存在" / "所选户籍户不存在".
void check_link_target(db::Connection& conn, const SpecialKind& kind, Json& record);

// The list row `rid` (every column). Throws HttpError 404 "{label}不存在".
db::Row require_row(db::Connection& conn, const SpecialKind& kind, std::int64_t rid);

// Inserts the kind's fields from `record` (in registry order); gives the new id.
std::int64_t insert_row(db::Connection& conn, const SpecialKind& kind, const Json& record);
// Sets `columns` (fields of the kind) of row `rid` from `record`.
void update_row(db::Connection& conn, const SpecialKind& kind, std::int64_t rid, const Json& record,
                const std::vector<std::string>& columns);

}  // namespace vamor::api
