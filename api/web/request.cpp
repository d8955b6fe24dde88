/*
 * Gives handlers typed access to path parameters, query, headers, form parts and body. Values
 * start as text and go through the parse functions shared with body fields; what does not convert
 * is thrown as an HttpError 422 whose loc names the place and the parameter. The integer readers
 * build on one another, so absence, syntax and range are checked in that order. The body is parsed
 * only when first asked for.
 */
#include "api/web/request.hpp"

#include <httplib.h>

#include <iterator>

#include "api/web/http_error.hpp"

namespace vamor::web {
namespace {

Json query_loc(const char* name) { return Json::array({"query", name}); }

// Both bounds are inclusive and either may be unset. With min 1, a value of 1 passes and 0 is
// refused.
void check_limits(const char* name, std::int64_t v, const IntLimits& limits) {
    if (limits.min && v < *limits.min) {
        Json e = field_error(query_loc(name), "ensure this value is greater than or equal to " + std::to_string(*limits.min),
                             "value_error.number.not_ge");
        // The doubled braces make an object, {"limit_value": 1} for a min of 1, giving clients the
        // bound without parsing the message.
        e["ctx"] = {{"limit_value", *limits.min}};
        throw HttpError(422, Json::array({e}));
    }
    if (limits.max && v > *limits.max) {
        Json e = field_error(query_loc(name), "ensure this value is less than or equal to " + std::to_string(*limits.max),
                             "value_error.number.not_le");
        e["ctx"] = {{"limit_value", *limits.max}};
        throw HttpError(422, Json::array({e}));
    }
}

}  // namespace

Request::Request(const httplib::Request& raw, PathParams params) : raw_(raw), params_(std::move(params)) {}

const std::string& Request::method() const { return raw_.method; }
const std::string& Request::path() const { return raw_.path; }
std::string Request::header(const char* name) const { return raw_.get_header_value(name); }
bool Request::has_header(const char* name) const { return raw_.has_header(name); }

const std::string& Request::path_text(std::string_view name) const {
    for (const auto& [k, v] : params_)
        if (k == name) return v;
    // A wrong name here is a mistake in the route's code and not in the client's input, hence no
    // 422.
    throw std::logic_error("route has no path parameter " + std::string(name));
}

std::int64_t Request::path_int(std::string_view name) const {
    const auto v = parse_int_text(path_text(name));
    if (!v) throw_field_error(Json::array({"path", std::string(name)}), "value is not a valid integer", "type_error.integer");
    return *v;
}

// "abc" fails in path_int() as no integer; "0" and "-5" parse and are refused here.
std::int64_t Request::path_id(std::string_view name) const {
    const std::int64_t v = path_int(name);
    if (v <= 0)
        throw_field_error(Json::array({"path", std::string(name)}), "ensure this value is greater than 0",
                          "value_error.number.not_gt");
    return v;
}

bool Request::has_query(const char* name) const { return raw_.has_param(name); }

// The last of repeated parameters wins: "page=1&page=3" gives "3". Equal keys keep their insertion
// order in the multimap. A parameter sent with an empty value counts as present.
std::optional<std::string> Request::query_text_opt(const char* name) const {
    const auto range = raw_.params.equal_range(name);
    if (range.first == range.second) return std::nullopt;
    auto last = range.first;
    for (auto it = range.first; it != range.second; ++it) last = it;
    return last->second;
}

std::string Request::query_text(const char* name, std::string fallback) const {
    auto v = query_text_opt(name);
    return v ? std::move(*v) : std::move(fallback);
}

std::optional<std::int64_t> Request::query_int_opt(const char* name, IntLimits limits) const {
    const auto text = query_text_opt(name);
    // Absence returns before the limits are looked at, so they bind only values that were sent.
    if (!text) return std::nullopt;
    const auto v = parse_int_text(*text);
    if (!v) throw_field_error(query_loc(name), "value is not a valid integer", "type_error.integer");
    check_limits(name, *v, limits);
    return v;
}

// The fallback is not checked against `limits` and may lie outside them, for instance as a marker
// for "not given".
std::int64_t Request::query_int(const char* name, std::int64_t fallback, IntLimits limits) const {
    return query_int_opt(name, limits).value_or(fallback);
}

std::int64_t Request::query_int_required(const char* name, IntLimits limits) const {
    const auto v = query_int_opt(name, limits);
    if (!v) throw_field_error(query_loc(name), "field required", "value_error.missing");
    return *v;
}

// Only absence gives the fallback; a word that is no boolean is refused.
bool Request::query_bool(const char* name, bool fallback) const {
    const auto text = query_text_opt(name);
    if (!text) return fallback;
    const auto v = parse_bool_word(*text);
    if (!v) throw_field_error(query_loc(name), "value could not be parsed to a boolean", "type_error.bool");
    return *v;
}

std::optional<FormPart> Request::form_part(const char* name) const {
    const auto range = raw_.files.equal_range(name);
    if (range.first == range.second) return std::nullopt;
    // The last part of that name wins, as with query parameters. std::prev needs the non-empty
    // range checked above.
    const auto& part = std::prev(range.second)->second;
    return FormPart{part.content, part.filename, part.content_type};
}

const Body& Request::body() const {
    // Later calls return the same object. When parsing throws, body_ stays empty and the next call
    // parses again.
    if (!body_) body_ = Body::parse(raw_.body);
    return *body_;
}

}  // namespace vamor::web
