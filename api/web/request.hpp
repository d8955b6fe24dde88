// What a route handler sees of one HTTP request: path parameters, query values (422 with a field
// error when one does not read), headers, the parsed body and a per-request slot for the signed-in
// user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "api/web/body.hpp"

namespace httplib {
struct Request;
}

namespace vamor::web {

struct IntLimits {
    std::optional<std::int64_t> min;
    std::optional<std::int64_t> max;
};

// One part of a multipart/form-data body, viewed in place (valid while the request lives).
struct FormPart {
    std::string_view content;
    std::string_view filename;      // empty when none was sent
    std::string_view content_type;  // empty when none was sent
};

class Request {
public:
    using PathParams = std::vector<std::pair<std::string, std::string>>;
    Request(const httplib::Request& raw, PathParams params);

    const httplib::Request& raw() const { return raw_; }
    const std::string& method() const;
    const std::string& path() const;
    std::string header(const char* name) const;  // empty when absent
    bool has_header(const char* name) const;

    // Path parameter `{name}`; path_int answers 422 (loc ["path", name]) when it is not an integer.
    const std::string& path_text(std::string_view name) const;
    std::int64_t path_int(std::string_view name) const;
    // A path parameter that names a row: a positive whole number, else 422 like path_int.
    std::int64_t path_id(std::string_view name) const;

    // Query values (the last one wins when a key repeats). 422 (loc ["query", name]) for a value
    // that does not convert or lies outside `limits`.
    bool has_query(const char* name) const;
    std::string query_text(const char* name, std::string fallback = {}) const;
    std::optional<std::string> query_text_opt(const char* name) const;
    std::int64_t query_int(const char* name, std::int64_t fallback, IntLimits limits = {}) const;
    std::optional<std::int64_t> query_int_opt(const char* name, IntLimits limits = {}) const;
    // A query value the route cannot do without: 422 "field required" when absent.
    std::int64_t query_int_required(const char* name, IntLimits limits = {}) const;
    bool query_bool(const char* name, bool fallback) const;

    // The part named `name` of a multipart/form-data body (the last one when it repeats); nullopt
    // when the body is no such form or lacks the part.
    std::optional<FormPart> form_part(const char* name) const;

    // The JSON body, parsed at the first call (422 for a malformed one, see Body::parse).
    const Body& body() const;

    // The signed-in user, once a rights check has read it (kept for the rest of the request).
    const std::optional<Json>& cached_user() const { return user_; }
    void cache_user(Json user) const { user_ = std::move(user); }

private:
    const httplib::Request& raw_;
    PathParams params_;
    mutable std::optional<Body> body_;
    mutable std::optional<Json> user_;
};

}  // namespace vamor::web
