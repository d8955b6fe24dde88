// Paging of list routes: `page` from 1 and `page_size` within the route's bounds (422 otherwise),
// and `locate`, a record whose page the list answers instead of `page`.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "api/storage/db.hpp"
#include "api/web/request.hpp"
#include "common/json.hpp"

namespace vamor::api {

struct Paging {
    std::int64_t page = 1;
    std::int64_t size = 20;
    // locate=<id>: the record just added, whose page the list answers (0: none asked for).
    std::int64_t locate = 0;
    // Whether the filtered list holds `locate`, once looked for.
    std::optional<bool> located = std::nullopt;

    // Saturates instead of overflowing for absurd page numbers (the page is then simply empty).
    std::int64_t offset() const {
        return page - 1 > std::numeric_limits<std::int64_t>::max() / size ? std::numeric_limits<std::int64_t>::max()
                                                                           : (page - 1) * size;
    }

    // With a record asked for, looks for it among `list_ids` (every id of the filtered list, in the
    // list's order): where it is there, `page` becomes the page that holds it; else `page` stays.
    // For a list read whole anyway, or one of a few dozen rows.
    void find_record(const std::vector<std::int64_t>& list_ids);
    // The same for the list whose ids `ordered_ids` selects (a column `id`, in the list's order,
    // with `params` bound); no query is made without a record asked for.
    void find_record(db::Connection& conn, const std::string& ordered_ids, const db::Params& params);
    // With a record asked for: `before` is how many rows the filtered list puts before it, nullopt
    // when the list does not hold it. Lists that count instead of reading their ids answer here.
    void place_record(std::optional<std::int64_t> before);
    // The same for a list in falling id order (newest first), " FROM <table>" with `where` (empty
    // or " WHERE …", `params` bound): the record is read, then the rows above it are counted.
    void find_newest_first(db::Connection& conn, const std::string& from, const std::string& where,
                           const db::Params& params);
    // Adds to a list's answer, once a record was looked for, "page" (the page answered) and
    // "located" (whether the filtered list holds the record).
    void tell(Json& answer) const;
};

inline Paging read_paging(const web::Request& rq, std::int64_t default_size, std::int64_t max_size) {
    Paging p;
    p.page = rq.query_int("page", 1, {.min = 1, .max = std::nullopt});
    p.size = rq.query_int("page_size", default_size, {.min = 1, .max = max_size});
    p.locate = rq.query_int("locate", 0, {.min = 0, .max = std::nullopt});
    return p;
}

// The bound value of a contains-match (LIKE with % on both sides).
inline std::string like_pattern(const std::string& text) { return "%" + text + "%"; }

}  // namespace vamor::api
