// Reading request-body fields the way the desktop forms send them: "blank" is null or text of
// white space only, and dates are ISO calendar dates. Errors are recorded on the Fields reader
// (422 at done()), never thrown here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/storage/text_columns.hpp"
#include "api/web/body.hpp"

namespace vamor::api {

// Null, or text that trim() leaves empty.
bool is_blank(const Json& v);

// Absent or blank: nullopt; otherwise an integer (a field error when it is none).
std::optional<std::int64_t> integer_or_null(web::Fields& f, std::string_view key);
// Absent or blank: `fallback`; otherwise an integer / a number (a field error when it is none).
std::int64_t integer_or(web::Fields& f, std::string_view key, std::int64_t fallback);
double number_or(web::Fields& f, std::string_view key, double fallback);

// A required list of at least one integer, as sent (repeats kept); empty after a recorded error.
std::vector<std::int64_t> integer_list(web::Fields& f, std::string_view key);
// integer_list with repeats dropped: each value once, where it first appears.
std::vector<std::int64_t> distinct_integer_list(web::Fields& f, std::string_view key);

// Text of at most `max_chars` code points (the column's width), `fallback` when absent; longer
// text is a field error, so that both backends refuse it alike.
std::string text_within(web::Fields& f, std::string_view key, std::size_t max_chars, std::string fallback = "");

// The field error of a text its column refused (loc ["body", column]), as a 422 detail list.
Json text_refusal_errors(const db::TextRefused& refused);

// An id that names a row (house, group, household, resident), as read by `read` (integer_or_null,
// opt_integer): 0 gives nullopt, a negative id is a field error. Never stored negative.
std::optional<std::int64_t> row_id(web::Fields& f, std::string_view key, std::optional<std::int64_t> read);

// An optional field read above as the value it binds: its value, or null.
template <class T>
Json json_or_null(const std::optional<T>& v) {
    return v ? Json(*v) : Json();
}

// "YYYY-M-D" with a real calendar day, as "YYYY-MM-DD"; nullopt for anything else.
std::optional<std::string> parse_iso_date(std::string_view text);
// A required date ("YYYY-MM-DD" in the answer; "" after a recorded error).
std::string date_field(web::Fields& f, std::string_view key);
// Absent or null (and, with blank_is_null, blank text): nullopt; otherwise a date.
std::optional<std::string> date_or_null(web::Fields& f, std::string_view key, bool blank_is_null);

}  // namespace vamor::api
