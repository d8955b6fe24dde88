// Masking of ID-card and phone numbers in answers. Lengths count code points.
#pragma once

#include <string>
#include <string_view>

#include "common/json.hpp"

namespace vamor::auth {

// Unchanged when `online`, empty or shorter than 8; else the first 4, one '*' per character
// between, and the last 4.
std::string mask_id_card_text(std::string_view value, bool online);

// Unchanged when `online`, empty or shorter than 7; else the first 3, "****", and the last 4 —
// for 7 to 10 characters the last (length − 7), so that at least 4 characters stay hidden.
std::string mask_phone_text(std::string_view value, bool online);

// The same on a JSON value: text and integers are masked (as text), other values (null) given back.
Json mask_id_card(const Json& value, bool online);
Json mask_phone(const Json& value, bool online);

}  // namespace vamor::auth
