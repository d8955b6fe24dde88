// IN lists of bound values: the placeholders for n values and the ids worth asking for.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "api/storage/db.hpp"
#include "api/web/body.hpp"

namespace vamor::api {

// "%s,%s,…" for `n` values.
inline std::string placeholders(std::size_t n) {
    std::string marks;
    for (std::size_t i = 0; i < n; ++i) marks += i ? ",%s" : "%s";
    return marks;
}

// The ids of `ids` that are positive integers (booleans are not), each once, in their order.
inline db::Params distinct_positive_ids(const std::vector<Json>& ids) {
    std::set<std::int64_t> seen;
    db::Params out;
    for (const auto& v : ids) {
        const auto id = web::json_to_int(v);
        if (v.is_boolean() || !id || *id <= 0 || !seen.insert(*id).second) continue;
        out.push_back(*id);
    }
    return out;
}

}  // namespace vamor::api
