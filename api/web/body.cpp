/*
 * Turns raw request bytes into JSON and reads typed fields from it, gathering field errors so that
 * the client gets them in one answer. Body::parse throws at once on text it cannot use. Fields
 * then takes a value through value_for, which settles absent and null, and read_field, which
 * converts. A reader that records an error still returns something, be it a zero value, the
 * fallback or nullopt, so a handler must call done() before it relies on what it read.
 */
#include "api/web/body.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "api/web/http_error.hpp"
#include "common/text.hpp"

namespace vamor::web {
namespace {

constexpr const char* kMissing = "field required";
constexpr const char* kMissingType = "value_error.missing";

Json body_loc(std::string_view key) { return Json::array({"body", std::string(key)}); }

}  // namespace

// Counts brackets outside strings without checking that they pair up, which is left to the parser.
// {"a":[1,"]"]} gives 2: the bracket inside the string is not counted.
int json_nesting_depth(std::string_view text) {
    int depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string, while a quote after a double backslash does.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
        else if (c == ']' || c == '}') --depth;
    }
    return deepest;
}

Body Body::parse(std::string_view raw) {
    Body b;
    // A blank body is no error here: it stays not present, and Fields reports it.
    if (trim(raw).empty()) return b;
    if (!valid_utf8(raw)) throw_field_error(Json::array({"body"}), "invalid UTF-8 in body", "value_error.jsondecode");
    if (json_nesting_depth(raw) > kMaxJsonDepth)
        throw_field_error(Json::array({"body"}), "JSON nesting too deep", "value_error.jsondecode");
    try {
        b.json_ = Json::parse(raw);
    } catch (const Json::parse_error& e) {
        // parse_error derives from Json::exception, so it has to be caught first; its byte
        // position goes into the error's location.
        throw_field_error(Json::array({"body", e.byte}), "JSON decode error", "value_error.jsondecode");
    } catch (const Json::exception&) {
        // A number no double can hold (1e309) is malformed input like any other.
        throw_field_error(Json::array({"body"}), "JSON number out of range", "value_error.jsondecode");
    }
    // The literal null counts as no body, like a blank one.
    b.present_ = !b.json_.is_null();
    return b;
}

bool Body::has(std::string_view key) const { return find(key) != nullptr; }

const Json* Body::find(std::string_view key) const {
    // An array or a bare value has no keys. A key holding null is found, so has() is true for it;
    // value_for tells the two apart.
    if (!json_.is_object()) return nullptr;
    const auto it = json_.find(key);
    return it == json_.end() ? nullptr : &*it;
}

// ---- conversions ----

std::optional<std::int64_t> parse_int_text(std::string_view text) {
    const std::string t = trim(text);
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i == t.size()) return std::nullopt;
    // Digits only after the sign, so "12.0", "0x10" and "1 2" are refused while " +7 " gives 7.
    for (std::size_t j = i; j < t.size(); ++j)
        if (t[j] < '0' || t[j] > '9') return std::nullopt;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (errno == ERANGE || end != t.c_str() + t.size()) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

std::optional<double> parse_float_text(std::string_view text) {
    const std::string t = trim(text);
    if (t.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // The end check refuses trailing text such as "1.5kg"; isfinite refuses "nan", "inf" and the
    // infinity that "1e309" overflows to.
    if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<bool> parse_bool_word(std::string_view text) {
    const std::string w = ascii_lower(trim(text));
    if (w == "true" || w == "1" || w == "yes" || w == "on") return true;
    if (w == "false" || w == "0" || w == "no" || w == "off") return false;
    return std::nullopt;
}

std::optional<std::string> json_to_text(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    // Scalars are accepted as text: true becomes "True", 5 becomes "5". Null, arrays and objects
    // are not.
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_number_integer()) return v.dump();
    if (v.is_number_float()) return v.dump();
    return std::nullopt;
}

std::optional<std::int64_t> json_to_int(const Json& v) {
    // Tested first, because is_number_integer is true for unsigned values too, and one above the
    // int64 maximum would wrap.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_float()) {
        // Cut toward zero: 3.9 gives 3 and -3.9 gives -3, though the text "3.9" is refused. The
        // bounds sit just inside the int64 range of about 9.22e18, so the cast is defined.
        const double d = std::trunc(v.get<double>());
        if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    if (v.is_string()) return parse_int_text(v.get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<double> json_to_float(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_string()) return parse_float_text(v.get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<bool> json_to_bool(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) {
        // 1 and 1.0 both mean true, but 2 is refused rather than taken as true.
        const double d = v.get<double>();
        if (d == 0) return false;
        if (d == 1) return true;
        return std::nullopt;
    }
    if (v.is_string()) return parse_bool_word(v.get_ref<const std::string&>());
    return std::nullopt;
}

// ---- Fields ----

Fields::Fields(const Body& body) : body_(body) {
    // One error stands for the whole body; value_for adds no missing error per key unless the body
    // is an object.
    if (!body.present()) errors_.push_back(field_error(Json::array({"body"}), kMissing, kMissingType));
    else if (!body.json().is_object())
        errors_.push_back(field_error(Json::array({"body"}), "value is not a valid dict", "type_error.dict"));
}

const Json& Fields::raw(std::string_view key) const {
    // A shared null that outlives the call, so a reference can be returned for an absent key.
    // Absent and null look the same here, and no error is recorded.
    static const Json null_value;
    const Json* v = body_.find(key);
    return v ? *v : null_value;
}

void Fields::add_error(std::string_view key, std::string_view msg, std::string_view type, const Json* input) {
    errors_.push_back(field_error(body_loc(key), msg, type, input));
}

void Fields::done() const {
    if (!errors_.empty()) throw HttpError(422, errors_);
}

// The value to convert, or nullptr when the caller's fallback applies (or an error was recorded).
const Json* Fields::value_for(std::string_view key, Need need) {
    const Json* v = body_.find(key);
    if (!v) {
        if (need == Need::required && body_.json().is_object()) add_error(key, kMissing, kMissingType);
        return nullptr;
    }
    if (v->is_null()) {
        // Null is allowed only for optional fields: a fallback covers an absent key, not an
        // explicit null.
        if (need != Need::optional) add_error(key, "none is not an allowed value", "type_error.none.not_allowed");
        return nullptr;
    }
    return v;
}

namespace {

// One body of the required / fallback / optional readers for each value kind.
template <typename T, typename Convert>
std::optional<T> read_field(const Json* v, Convert convert, Fields& f, std::string_view key, const char* msg,
                            const char* type) {
    // value_for has already recorded whatever error applies, so a second one would repeat it.
    if (!v) return std::nullopt;
    auto out = convert(*v);
    if (!out) f.add_error(key, msg, type);
    return out;
}

constexpr const char* kStrMsg = "str type expected";
constexpr const char* kStrType = "type_error.str";
constexpr const char* kIntMsg = "value is not a valid integer";
constexpr const char* kIntType = "type_error.integer";
constexpr const char* kFloatMsg = "value is not a valid float";
constexpr const char* kFloatType = "type_error.float";
constexpr const char* kBoolMsg = "value could not be parsed to a boolean";
constexpr const char* kBoolType = "type_error.bool";

}  // namespace

// Text with a NUL character is refused: C interfaces (the password hash among them) would read it
// only up to the NUL, so what is stored or checked would differ from what was sent.
std::optional<std::string> Fields::checked_text(const Json* v, std::string_view key) {
    auto text = read_field<std::string>(v, json_to_text, *this, key, kStrMsg, kStrType);
    if (text && text->find('\0') != std::string::npos) {
        add_error(key, kNulMsg, kNulType);
        return std::nullopt;
    }
    return text;
}

std::string Fields::text(std::string_view key) {
    return checked_text(value_for(key, Need::required), key).value_or(std::string());
}
// The fallback also comes back for a null or refused value, but then an error is recorded and
// done() throws.
std::string Fields::text(std::string_view key, std::string fallback) {
    return checked_text(value_for(key, Need::fallback), key).value_or(std::move(fallback));
}
std::optional<std::string> Fields::opt_text(std::string_view key) {
    return checked_text(value_for(key, Need::optional), key);
}

std::int64_t Fields::integer(std::string_view key) {
    return read_field<std::int64_t>(value_for(key, Need::required), json_to_int, *this, key, kIntMsg, kIntType)
        .value_or(0);
}
std::int64_t Fields::integer(std::string_view key, std::int64_t fallback) {
    return read_field<std::int64_t>(value_for(key, Need::fallback), json_to_int, *this, key, kIntMsg, kIntType)
        .value_or(fallback);
}
// nullopt stands for absent, null or unconvertible; only the last records an error.
std::optional<std::int64_t> Fields::opt_integer(std::string_view key) {
    return read_field<std::int64_t>(value_for(key, Need::optional), json_to_int, *this, key, kIntMsg, kIntType);
}

// Text is converted too: "2.50" gives 2.5, while "abc" records an error and gives 0.0.
double Fields::number(std::string_view key) {
    return read_field<double>(value_for(key, Need::required), json_to_float, *this, key, kFloatMsg, kFloatType)
        .value_or(0.0);
}
double Fields::number(std::string_view key, double fallback) {
    return read_field<double>(value_for(key, Need::fallback), json_to_float, *this, key, kFloatMsg, kFloatType)
        .value_or(fallback);
}
std::optional<double> Fields::opt_number(std::string_view key) {
    return read_field<double>(value_for(key, Need::optional), json_to_float, *this, key, kFloatMsg, kFloatType);
}

// Takes the words of parse_bool_word as well, so "on" gives true; "maybe" records an error and
// gives false.
bool Fields::boolean(std::string_view key) {
    return read_field<bool>(value_for(key, Need::required), json_to_bool, *this, key, kBoolMsg, kBoolType)
        .value_or(false);
}
bool Fields::boolean(std::string_view key, bool fallback) {
    return read_field<bool>(value_for(key, Need::fallback), json_to_bool, *this, key, kBoolMsg, kBoolType)
        .value_or(fallback);
}
std::optional<bool> Fields::opt_boolean(std::string_view key) {
    return read_field<bool>(value_for(key, Need::optional), json_to_bool, *this, key, kBoolMsg, kBoolType);
}

}  // namespace vamor::web
