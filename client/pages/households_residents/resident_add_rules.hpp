// The rules of the short resident form and of the edit record, without widgets: gender and birth
// date read from the typed number, the household found by its head and group, the group choices,
// the body sent, and the full form's record built from a resident and its special lists.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace vamor::client {

inline constexpr const char* kNoGroupChosen = "（未选组别）";

// Gender and birth date as the short form reads them: letters and digits kept; 18 characters with
// 17 leading digits or exactly 15 digits give them (neither date nor check character validated);
// anything else gives 未知 and no date.
struct QuickIdFields {
    std::string gender = "未知";
    std::optional<std::string> birth;
};
QuickIdFields quick_id_fields(const std::string& typed);
// "性别 / 出生：{gender}  /  {birth or —}".
std::string quick_id_line(const QuickIdFields& f);

// The household context of member mode: the row with `hid` among `rows` ("" when absent).
struct HouseholdContext {
    std::string head_name, group_name;
};
HouseholdContext household_context(const Json& rows, std::int64_t hid);

// The names of `groups` (non-empty, without repeats, in order), or the single "（未选组别）".
std::vector<std::string> group_name_choices(const Json& groups);

// Among `rows`, the first whose trimmed head name is `head` and whose group is `group`, else the
// first of that head without a group.
std::optional<Json> match_household(const Json& rows, const std::string& head, const std::string& group);
// "未找到户主「…」（组别：…） 的户籍户，请核对后重试或先到「户籍户」建户。"
std::string household_not_found(const std::string& head, const std::string& group);

struct QuickResident {
    std::string name, id_card, phone, relation, ethnicity;
};
// POST /api/residents body of the short form.
Json quick_resident_body(std::int64_t hid, const QuickResident& r);

// The full form's record for editing: the resident with the keys of its special-list records.
Json edit_record(const Json& item, const Json& specials);

}  // namespace vamor::client
