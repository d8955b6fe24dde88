// The route table: patterns of literal segments and `{name}` segments (one whole segment each,
// matching any non-empty text without '/'), matched in the order they were added.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/web/reply.hpp"
#include "api/web/request.hpp"

namespace vamor::web {

using Handler = std::function<Reply(Request&)>;

class Router {
public:
    // Throws std::invalid_argument for a pattern that does not start with '/' or has a `{` that
    // does not take its whole segment.
    void add(std::string method, std::string_view pattern, Handler handler);

    struct Match {
        const Handler* handler = nullptr;  // null: no route for this method
        bool path_known = false;           // some route has this path (another method: 405)
        Request::PathParams params;
    };
    // HEAD is served by the GET routes.
    Match match(std::string_view method, std::string_view path) const;

private:
    struct Segment {
        std::string text;  // literal text, or the parameter name
        bool param = false;
    };
    struct Route {
        std::string method;
        std::vector<Segment> segments;
        Handler handler;
    };
    std::vector<Route> routes_;
};

}  // namespace vamor::web
