// What a residents-list call asks of the offline cache, read from its query parameters, and the
// rules the cache's answers share with the service's: the age a filter reads, the list order and
// the completed items (member count and the "<组><户主>屋（n人）" label). Pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/http_client.hpp"
#include "common/id_card.hpp"
#include "common/json.hpp"

namespace vamor::client::offline {

// The filters of a residents-list call as the cache applies them (the service's meanings).
struct CacheQuery {
    std::string q;                    // trimmed; any of eight columns contains it
    std::optional<std::string> life;  // "在世" or "去世"; none = both
    int page = 1;
    int page_size = 20;               // 1 to 5000
    std::string gender;               // 男, 女 or 未知
    std::string building, relation;   // contained
    std::optional<std::string> group_id;  // an id, or "none" for residents without a group
    std::string special_tag;          // 军人, 党员 or 残疾人, contained in special_tags
    std::optional<std::int64_t> age_min, age_max;
    bool age_by_year = false;
    std::string death_from, death_to;  // bounds on death_date, as text
    // Labels of the call's filters the cache cannot apply (the status line names them).
    std::vector<std::string> unapplied;
};

CacheQuery read_cache_query(const Params& params);

// The age an age filter reads for a cached row (birth_date, id_card and the service's `age`):
// full years, or the difference of calendar years when `by_year`; none when the row does not
// tell (the service leaves such residents out too).
std::optional<std::int64_t> filter_age(const std::string& birth_date, const std::string& id_card, const Json& age,
                                       bool by_year, const id_card::Ymd& today);

// The list order of the cache: groups with a name first, the number in the group name (999999
// without one), the group name, household number, household id, the head first, resident id.
struct ListKey {
    bool no_group = false;
    std::int64_t group_number = 0;
    std::string group_name, household_no;
    std::int64_t household_id = 0;
    bool not_head = false;
    std::int64_t id = 0;
    auto operator<=>(const ListKey&) const = default;
};
std::int64_t group_number(const std::string& group_name);

// Sets member_count (the household's count when above 0, else the item's own) and, for an item
// with a head name, house_address and address to "<group_name><head_name>屋（n人）".
void complete_item(Json& item, const std::map<std::int64_t, std::int64_t>& living_members);
// Completes every item of a service answer, counting members from the answer's own items.
void complete_service_items(Json& items);

}  // namespace vamor::client::offline
