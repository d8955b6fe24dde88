// Paging of list routes: `page` from 1 and `page_size` within the route's bounds (422 otherwise).
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "api/web/request.hpp"

namespace vamor::api {

struct Paging {
    std::int64_t page = 1;
    std::int64_t size = 20;
    // Saturates instead of overflowing for absurd page numbers (the page is then simply empty).
    std::int64_t offset() const {
        return page - 1 > std::numeric_limits<std::int64_t>::max() / size ? std::numeric_limits<std::int64_t>::max()
                                                                           : (page - 1) * size;
    }
};

inline Paging read_paging(const web::Request& rq, std::int64_t default_size, std::int64_t max_size) {
    Paging p;
    p.page = rq.query_int("page", 1, {.min = 1, .max = std::nullopt});
    p.size = rq.query_int("page_size", default_size, {.min = 1, .max = max_size});
    return p;
}

// The bound value of a contains-match (LIKE with % on both sides).
inline std::string like_pattern(const std::string& text) { return "%" + text + "%"; }

}  // namespace vamor::api
