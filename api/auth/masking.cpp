/*
 * Hides the middle of ID-card and phone numbers, cutting between characters and not between bytes.
 * The JSON forms pass strings and integers on to the text forms.
 */
#include "api/auth/masking.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace vamor::auth {

std::string mask_id_card_text(std::string_view value, bool online) {
    const std::size_t n = u8_length(value);
    if (online || n < 8) return std::string(value);
    // An 18-character number gives 4 + 10 stars + 4. The length check above keeps n - 8 from
    // wrapping.
    return u8_substr(value, 0, 4) + std::string(n - 8, '*') + u8_substr(value, n - 4);
}

std::string mask_phone_text(std::string_view value, bool online) {
    const std::size_t n = u8_length(value);
    if (online || n < 7) return std::string(value);
    // 9 characters show 3 and 2, hiding 4.
    const std::size_t tail = std::min<std::size_t>(4, n - 7);
    return u8_substr(value, 0, 3) + "****" + (tail ? u8_substr(value, n - tail) : std::string());
}

// A number stored without quotes is still a number to hide.
Json mask_id_card(const Json& value, bool online) {
    if (value.is_string()) return mask_id_card_text(value.get_ref<const std::string&>(), online);
    // When online, an integer skips this and keeps its JSON type; masked, it becomes a string.
    if (value.is_number_integer() && !online) return mask_id_card_text(value.dump(), online);
    return value;
}

Json mask_phone(const Json& value, bool online) {
    if (value.is_string()) return mask_phone_text(value.get_ref<const std::string&>(), online);
    if (value.is_number_integer() && !online) return mask_phone_text(value.dump(), online);
    return value;
}

}  // namespace vamor::auth
