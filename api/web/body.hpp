// Request bodies: JSON parsed once, with a record of which keys were sent, and a field reader that
// converts values the way the service's input models always have and collects every field error
// before answering 422.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace vamor::web {

// Nesting deeper than this is refused before parsing (the parser recurses).
inline constexpr int kMaxJsonDepth = 64;

// The field error of a text holding a NUL character.
inline constexpr const char* kNulMsg = "text may not contain NUL characters";
inline constexpr const char* kNulType = "value_error.str.nul";

class Body {
public:
    // Parses the raw bytes. Empty input gives an absent body (json() is null, present() false).
    // Throws HttpError 422 for invalid UTF-8, nesting deeper than kMaxJsonDepth, a number no double
    // can hold, or malformed JSON.
    static Body parse(std::string_view raw);

    bool present() const { return present_; }
    const Json& json() const { return json_; }
    // True when the body is an object and `key` was sent, whatever its value (null included).
    bool has(std::string_view key) const;
    // The sent value of `key`, or nullptr when absent (or the body is not an object).
    const Json* find(std::string_view key) const;

private:
    Json json_;
    bool present_ = false;
};

// Deepest nesting of arrays/objects in JSON text, counted without parsing (strings skipped).
int json_nesting_depth(std::string_view text);

// Reads the fields of a body object. A required field that is missing, a null where no null is
// allowed, or a value of the wrong kind becomes a field error; done() throws HttpError 422 with all
// of them in the order found. Construction records an error when the body is absent or no object.
class Fields {
public:
    explicit Fields(const Body& body);

    bool has(std::string_view key) const { return body_.has(key); }
    // The raw sent value, or null when absent.
    const Json& raw(std::string_view key) const;

    // Text readers refuse text holding a NUL character (a field error, like a wrong kind).
    std::string text(std::string_view key);                        // required
    std::string text(std::string_view key, std::string fallback);  // absent: fallback
    std::optional<std::string> opt_text(std::string_view key);     // absent or null: nullopt

    std::int64_t integer(std::string_view key);
    std::int64_t integer(std::string_view key, std::int64_t fallback);
    std::optional<std::int64_t> opt_integer(std::string_view key);

    double number(std::string_view key);
    double number(std::string_view key, double fallback);
    std::optional<double> opt_number(std::string_view key);

    bool boolean(std::string_view key);
    bool boolean(std::string_view key, bool fallback);
    std::optional<bool> opt_boolean(std::string_view key);

    // A validation error of the caller's own (loc ["body", key]), naming the refused value when given.
    void add_error(std::string_view key, std::string_view msg, std::string_view type, const Json* input = nullptr);
    bool ok() const { return errors_.empty(); }
    // Throws HttpError 422 {"detail": [errors…]} when any error was recorded.
    void done() const;

private:
    enum class Need { required, fallback, optional };
    const Json* value_for(std::string_view key, Need need);
    std::optional<std::string> checked_text(const Json* v, std::string_view key);

    const Body& body_;
    Json errors_ = Json::array();
};

// Value conversions shared by bodies, query strings and path segments; nullopt when not convertible.
std::optional<std::int64_t> parse_int_text(std::string_view text);  // optional sign, digits, blanks around
std::optional<double> parse_float_text(std::string_view text);      // finite numbers only
std::optional<bool> parse_bool_word(std::string_view text);         // true/1/yes/on, false/0/no/off
std::optional<std::string> json_to_text(const Json& v);             // strings; numbers and booleans as text
std::optional<std::int64_t> json_to_int(const Json& v);
std::optional<double> json_to_float(const Json& v);
std::optional<bool> json_to_bool(const Json& v);

}  // namespace vamor::web
