/*
 * Cuts patterns and request paths with the same split_path, so that a match is a comparison of two
 * segment lists of equal length. add stores the segments of a route once; match walks the routes
 * in order, and the first whose path and method both fit supplies the handler and the parameter
 * values.
 */
#include "api/web/router.hpp"

#include <stdexcept>

namespace vamor::web {
namespace {

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    // Needs the leading '/' that both callers check first. "/a/" gives "a" and "", and "/" gives
    // one empty segment.
    path.remove_prefix(1);
    for (;;) {
        const auto slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

}  // namespace

void Router::add(std::string method, std::string_view pattern, Handler handler) {
    if (pattern.empty() || pattern.front() != '/') throw std::invalid_argument("route pattern must start with '/'");
    Route r{std::move(method), {}, std::move(handler)};
    for (const auto part : split_path(pattern)) {
        const bool param = part.size() > 2 && part.front() == '{' && part.back() == '}';
        if (!param && part.find_first_of("{}") != std::string_view::npos)
            throw std::invalid_argument("path parameter must be a whole segment: " + std::string(pattern));
        r.segments.push_back({std::string(param ? part.substr(1, part.size() - 2) : part), param});
    }
    routes_.push_back(std::move(r));
}

Router::Match Router::match(std::string_view method, std::string_view path) const {
    Match m;
    if (path.empty() || path.front() != '/') return m;
    if (method == "HEAD") method = "GET";
    const auto parts = split_path(path);
    for (const auto& route : routes_) {
        if (route.segments.size() != parts.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < parts.size() && same; ++i) {
            const auto& seg = route.segments[i];
            same = seg.param ? !parts[i].empty() : seg.text == parts[i];
        }
        if (!same) continue;
        // Set before the method is compared, and the search goes on: a later route may have the
        // same path with the right method.
        m.path_known = true;
        if (route.method != method) continue;
        // Points into routes_, so a later add may leave it dangling.
        m.handler = &route.handler;
        for (std::size_t i = 0; i < parts.size(); ++i)
            if (route.segments[i].param) m.params.emplace_back(route.segments[i].text, std::string(parts[i]));
        return m;
    }
    return m;
}

}  // namespace vamor::web
