/*
 * Turns a record asked for into the page that holds it, from its position in a list of ids or from
 * a count of the rows before it. A search must run before offset() is used, since it may change
 * `page`, and before tell, which adds nothing while `located` is unset.
 */
#include "api/paging.hpp"

#include <algorithm>

#include "api/services.hpp"

namespace vamor::api {

void Paging::find_record(const std::vector<std::int64_t>& list_ids) {
    if (locate == 0) return;
    const auto at = std::find(list_ids.begin(), list_ids.end(), locate);
    located = at != list_ids.end();
    // The index counts from 0: with size 20, index 19 gives page 1 and index 20 gives page 2.
    if (*located) page = (at - list_ids.begin()) / size + 1;
}

void Paging::find_record(db::Connection& conn, const std::string& ordered_ids, const db::Params& params) {
    if (locate == 0) return;
    std::vector<std::int64_t> ids;
    for (const auto& row : conn.fetch_all(ordered_ids, params)) ids.push_back(json_int(row["id"]));
    find_record(ids);
}

void Paging::place_record(std::optional<std::int64_t> before) {
    if (locate == 0) return;
    located = before.has_value();
    if (before) page = *before / size + 1;
}

void Paging::find_newest_first(db::Connection& conn, const std::string& from, const std::string& where,
                               const db::Params& params) {
    if (locate == 0) return;
    // AND binds tighter than OR, so a `where` with alternatives must bring its own parentheses.
    const std::string and_id = from + where + (where.empty() ? " WHERE " : " AND ") + "id ";
    db::Params p = params;
    // Goes last because its placeholder follows those of `where`.
    p.push_back(locate);
    // Needed because the count below gives a number even for an id the list lacks.
    if (!conn.fetch_one("SELECT 1" + and_id + "= %s", p)) return place_record(std::nullopt);
    // The rows above it, counted through the key.
    place_record(json_int(conn.fetch_value("SELECT COUNT(*)" + and_id + "> %s", p)));
}

void Paging::tell(Json& answer) const {
    if (!located) return;
    answer["page"] = page;
    answer["located"] = *located;
}

}  // namespace vamor::api
