// The rules of the veteran editor opened from the veterans list, without widgets: the fields it
// shows, the presets of its two choices, the record found for a row and the body it saves.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace vamor::client {

inline constexpr const char* kYoufuType = "优抚对象";

// The text fields of the editor in the order shown: (key, label). 性别 and 军人类型 are choices.
const std::vector<std::pair<std::string, std::string>>& veteran_text_fields();

// 现役军人 when the record's `service_status_raw` (else `service_status`) is 现役军人 or 现役,
// otherwise 退役军人: a special-care veteran is edited as 退役军人.
std::string veteran_type_preset(const Json& record);
// The stored gender when it is 男, 女 or 未知, otherwise 未知.
std::string gender_preset(const Json& record);

// The first value of a table row with 15 or 18 characters that begins with a digit.
std::optional<std::string> id_card_hint(const std::vector<std::string>& row_values);
// Among `items`, the record with `id`, else (with a hint) the one whose `id_card` is the hint.
std::optional<Json> find_veteran(const Json& items, std::int64_t id, const std::optional<std::string>& hint);

// PUT /api/veterans/{id} body from the record and the typed texts by key (`gender` and
// `service_status` as chosen); `resident_id` is carried unchanged. Throws FormError for a date
// that is not one.
Json veteran_body(const Json& record, const std::map<std::string, std::string>& typed);

}  // namespace vamor::client
