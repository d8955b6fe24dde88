/*
 * Reads single JSON values without throwing on an unexpected kind: each helper tests the kind
 * before it extracts.
 */
#include "common/json.hpp"

namespace vamor {

bool truthy(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() != 0;
    if (v.is_number_float()) return v.get<double>() != 0.0;
    // Strings need their own test because the library's empty() reports false for any string, even
    // "".
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return !v.empty();
}

std::string string_or_empty(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

std::string string_at(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return {};
    const auto it = obj.find(key);
    return it != obj.end() ? string_or_empty(*it) : std::string();
}

std::string value_text(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    // No indent gives compact text, Chinese characters stay unescaped, and invalid UTF-8 is
    // replaced where the default handler would throw.
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vamor
