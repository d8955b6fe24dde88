/*
 * Reads loosely typed cells, whether texts or typed JSON values, as text, dates and numbers. The
 * readers mostly go through value_cell_text, so a number and its written form give the same
 * result. What cannot be read comes back as nullopt or an empty text, and the caller chooses the
 * default.
 */
#include "api/households_residents/benefit_values.hpp"

#include <charconv>
#include <cmath>

#include "api/form_fields.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// A decimal number filling the whole text: optional sign, digits with an optional point, an
// optional exponent.
std::optional<double> decimal_of(std::string_view text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars accepts a minus sign but no leading plus.
    if (begin != end && *begin == '+') ++begin;
    if (begin == end) return std::nullopt;
    double v = 0;
    const auto res = std::from_chars(begin, end, v, std::chars_format::general);
    // Text left over after the number, as in "12x", rejects the whole; the last test also rejects
    // "inf" and "nan", which from_chars reads as numbers.
    if (res.ec != std::errc() || res.ptr != end || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

std::string value_cell_text(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return trim(v.get_ref<const std::string&>());
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    // Tested before the signed case, as is_number_integer also holds for unsigned values.
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    if (v.is_number_float()) return shortest_decimal(v.get<double>());
    return trim(value_text(v));
}

std::optional<std::string> read_date(const Json& v) {
    std::string text = value_cell_text(v);
    if (text.empty()) return std::nullopt;
    for (char& c : text)
        if (c == '/') c = '-';
    // Cutting to ten characters drops a time: "2024/05/01 08:00" becomes "2024-05-01".
    return parse_iso_date(u8_truncate(text, 10));
}

std::optional<double> read_decimal(const Json& v) {
    if (v.is_number()) return std::isfinite(v.get<double>()) ? std::optional<double>(v.get<double>()) : std::nullopt;
    std::string text;
    // Thousands separators are dropped, so "1,200.50" gives 1200.5.
    for (const char c : value_cell_text(v))
        if (c != ',') text += c;
    if (text.empty()) return std::nullopt;
    return decimal_of(text);
}

std::optional<std::int64_t> read_whole(const Json& v) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    const auto d = decimal_of(value_cell_text(v));
    // 2^63: the first value a 64-bit integer cannot hold.
    if (!d || std::fabs(*d) >= 9223372036854775808.0) return std::nullopt;
    // Rounds toward zero: "3.9" gives 3 and "-3.9" gives -3.
    return static_cast<std::int64_t>(std::trunc(*d));
}

const Json& row_value(const Json& row, std::string_view key) {
    // Static, so that the returned reference stays valid when the key is missing.
    static const Json null_value;
    if (!row.is_object()) return null_value;
    const auto it = row.find(key);
    return it == row.end() ? null_value : *it;
}

std::string row_text(const Json& row, std::string_view key) { return value_cell_text(row_value(row, key)); }

}  // namespace vamor::api
