#include "api/paging.hpp"

#include <algorithm>

#include "api/services.hpp"

namespace vamor::api {

void Paging::find_record(const std::vector<std::int64_t>& list_ids) {
    if (locate == 0) return;
    const auto at = std::find(list_ids.begin(), list_ids.end(), locate);
    located = at != list_ids.end();
    if (*located) page = (at - list_ids.begin()) / size + 1;
}

void Paging::find_record(db::Connection& conn, const std::string& ordered_ids, const db::Params& params) {
    if (locate == 0) return;
    std::vector<std::int64_t> ids;
    for (const auto& row : conn.fetch_all(ordered_ids, params)) ids.push_back(json_int(row["id"]));
    find_record(ids);
}

void Paging::tell(Json& answer) const {
    if (!located) return;
    answer["page"] = page;
    answer["located"] = *located;
}

}  // namespace vamor::api
