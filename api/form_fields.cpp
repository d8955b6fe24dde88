/*
 * Reads form values with rules on top of web::Fields: numbers that may be blank, id lists, bounded
 * text and dates. The readers record a bad value on the Fields object and still return something,
 * so a result counts only once the caller has dealt with the recorded errors. text_refusal_errors
 * gives text refused by the database layer the same error form.
 */
#include "api/form_fields.hpp"

#include <cstdio>
#include <set>

#include "api/web/http_error.hpp"
#include "common/id_card.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr const char* kDateMsg = "invalid date format";
constexpr const char* kDateType = "value_error.date";

// Digits of `text` from `pos` (at least `min`, at most `max`), or -1.
int read_digits(std::string_view text, std::size_t& pos, std::size_t min, std::size_t max) {
    int value = 0;
    std::size_t n = 0;
    // The max bound also keeps value from overflowing. pos moves past the digits read even when
    // there are too few.
    while (pos < text.size() && n < max && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++n;
    }
    return n < min ? -1 : value;
}

// Shared by both date readers. Anything but a string fails like a malformed date, and the error
// carries the value received.
std::optional<std::string> date_value(web::Fields& f, std::string_view key, const Json& v) {
    const auto text = v.is_string() ? parse_iso_date(v.get_ref<const std::string&>()) : std::nullopt;
    if (!text) f.add_error(key, kDateMsg, kDateType, &v);
    return text;
}

}  // namespace

// 0, false and an empty list are not blank and go on to the typed readers.
bool is_blank(const Json& v) { return v.is_null() || (v.is_string() && trim(v.get_ref<const std::string&>()).empty()); }

std::optional<std::int64_t> integer_or_null(web::Fields& f, std::string_view key) {
    // Tested before opt_integer, so that blank text counts as no value and not as a malformed
    // integer.
    if (is_blank(f.raw(key))) return std::nullopt;
    return f.opt_integer(key);
}

std::int64_t integer_or(web::Fields& f, std::string_view key, std::int64_t fallback) {
    if (is_blank(f.raw(key))) return fallback;
    return f.integer(key, fallback);
}

double number_or(web::Fields& f, std::string_view key, double fallback) {
    if (is_blank(f.raw(key))) return fallback;
    return f.number(key, fallback);
}

std::vector<std::int64_t> integer_list(web::Fields& f, std::string_view key) {
    if (!f.has(key)) {
        f.integer(key);  // records "field required"
        return {};
    }
    const Json& raw = f.raw(key);
    if (!raw.is_array()) {
        f.add_error(key, "value is not a valid list", "type_error.list");
        return {};
    }
    if (raw.empty()) {
        f.add_error(key, "ensure this value has at least 1 items", "value_error.list.min_items");
        return {};
    }
    std::vector<std::int64_t> ids;
    for (const auto& v : raw) {
        // One bad item voids the whole list: [1, null, 3] records one error and returns nothing,
        // so no caller acts on part of the ids.
        const auto id = v.is_null() ? std::nullopt : web::json_to_int(v);
        if (!id) {
            f.add_error(key, "value is not a valid integer", "type_error.integer");
            return {};
        }
        ids.push_back(*id);
    }
    return ids;
}

std::vector<std::int64_t> distinct_integer_list(web::Fields& f, std::string_view key) {
    std::vector<std::int64_t> ids;
    std::set<std::int64_t> seen;
    // Keeps the order of first appearance: [3, 1, 3] gives 3, 1. A refused list arrives empty,
    // with its error already recorded.
    for (const auto id : integer_list(f, key))
        if (seen.insert(id).second) ids.push_back(id);
    return ids;
}

std::string text_within(web::Fields& f, std::string_view key, std::size_t max_chars, std::string fallback) {
    std::string text = f.text(key, std::move(fallback));
    // Counts characters, not bytes, and measures the fallback too. Overlong text is still returned
    // whole; only the recorded error marks it.
    if (u8_length(text) > max_chars)
        f.add_error(key, "ensure this value has at most " + std::to_string(max_chars) + " characters",
                    "value_error.any_str.max_length");
    return text;
}

Json text_refusal_errors(const db::TextRefused& refused) {
    // The column name stands where a form key would, so the client can place the error like one
    // found by Fields.
    const Json loc = Json::array({"body", refused.column});
    if (refused.why == db::TextRefused::Why::nul) return Json::array({web::field_error(loc, web::kNulMsg, web::kNulType)});
    // The character limit goes before the byte limit, and a limit of 0 counts as not set.
    const std::string msg = refused.limit.max_chars
                                ? "ensure this value has at most " + std::to_string(refused.limit.max_chars) + " characters"
                            : refused.limit.max_bytes
                                ? "ensure this value has at most " + std::to_string(refused.limit.max_bytes) + " bytes"
                                : std::string("value is too long for its column");
    return Json::array({web::field_error(loc, msg, "value_error.any_str.max_length")});
}

// Three outcomes: a positive id is returned, 0 means no row and gives nullopt silently, and a
// negative id gives nullopt with an error.
std::optional<std::int64_t> row_id(web::Fields& f, std::string_view key, std::optional<std::int64_t> id) {
    if (id && *id < 0) {
        f.add_error(key, "ensure this value is greater than 0", "value_error.number.not_gt");
        return std::nullopt;
    }
    return id && *id > 0 ? id : std::nullopt;
}

std::optional<std::string> parse_iso_date(std::string_view text) {
    std::size_t pos = 0;
    const int y = read_digits(text, pos, 4, 4);
    // y < 1 catches both the -1 of a short year and year 0000. The length test must come before
    // text[pos++], which reads the separator and steps over it.
    if (y < 1 || pos >= text.size() || text[pos++] != '-') return std::nullopt;
    const int m = read_digits(text, pos, 1, 2);
    if (pos >= text.size() || text[pos++] != '-') return std::nullopt;
    const int d = read_digits(text, pos, 1, 2);
    // Nothing may follow the day, so "2024-3-5T00:00" is refused. A missing month or day is still
    // -1 here and is left to is_real_date.
    if (pos != text.size() || !id_card::is_real_date(y, m, d)) return std::nullopt;
    char out[32];  // room for any int, so the compiler sees no truncation
    // Padding gives each date one spelling, "2024-3-5" becoming "2024-03-05", so that text order
    // is date order.
    std::snprintf(out, sizeof out, "%04d-%02d-%02d", y, m, d);
    return std::string(out);
}

std::string date_field(web::Fields& f, std::string_view key) {
    if (!f.has(key)) {
        f.text(key);  // records "field required"
        return {};
    }
    const Json& v = f.raw(key);
    // Caught here so that null gets its own message instead of the date format one.
    if (v.is_null()) {
        f.add_error(key, "none is not an allowed value", "type_error.none.not_allowed");
        return {};
    }
    return date_value(f, key, v).value_or(std::string());
}

std::optional<std::string> date_or_null(web::Fields& f, std::string_view key, bool blank_is_null) {
    const Json& v = f.raw(key);
    // Without blank_is_null, blank text goes on to date_value and is recorded as an invalid date.
    if (v.is_null() || (blank_is_null && is_blank(v))) return std::nullopt;
    return date_value(f, key, v);
}

}  // namespace vamor::api
