/*
 * Reads a residents-list call into a CacheQuery and derives ages, group numbers and household
 * labels for cached or received rows. Values out of form raise no error: they fall back to a
 * default, a limit or no filter. filter_age and group_number work on one row's values, while
 * complete_service_items goes over an answer twice, first gathering counts per household and then
 * handing them to complete_item.
 */
#include "client/offline/cache_query.hpp"

#include <algorithm>
#include <set>

#include "common/text.hpp"

namespace vamor::client::offline {
namespace {

constexpr const char* kLiving = "在世";

// Nine digits at most keep stoi inside the range of int. For page_size, "9999" is clamped to 5000
// and "0" to 1, while a ten-digit text gives the fallback of 20.
int bounded_int(const std::string& text, int fallback, int lo, int hi) {
    const std::string t = trim(text);
    if (t.empty() || t.size() > 9 || !all_digits(t)) return fallback;
    return std::clamp(std::stoi(t), lo, hi);
}

// Longer digit strings become 200 without being converted, so stoll cannot overflow; "300" is
// lowered to 200 as well. An empty result means no bound on that side.
std::optional<std::int64_t> age_bound(const std::string& text) {
    const std::string t = trim(text);
    if (t.empty() || !all_digits(t)) return std::nullopt;
    return t.size() > 5 ? 200 : std::min<std::int64_t>(std::stoll(t), 200);
}

// A missing key and a null both read as empty; a value of another type gives its JSON text, so the
// number 12 becomes "12".
std::string text_of(const Json& item, const char* key) {
    if (!item.is_object()) return {};
    const auto it = item.find(key);
    if (it == item.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Accepts numbers sent as text, with fewer than 18 digits so that they fit 64 bits. Fractions lose
// their decimals (3.9 gives 3), and whatever cannot be read gives 0, which callers treat as no
// household or no count.
std::int64_t int_of(const Json& item, const char* key) {
    if (!item.is_object()) return 0;
    const auto it = item.find(key);
    if (it == item.end()) return 0;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number()) return static_cast<std::int64_t>(it->get<double>());
    if (it->is_string()) {
        const std::string t = trim(it->get<std::string>());
        if (!t.empty() && t.size() < 18 && all_digits(t)) return std::stoll(t);
    }
    return 0;
}

bool living(const Json& item) {
    const std::string life = trim(text_of(item, "life_status"));
    return life.empty() || life == kLiving;
}

}  // namespace

CacheQuery read_cache_query(const Params& params) {
    std::map<std::string, std::string> p;
    // Should a key come twice, the later value wins.
    for (const auto& [k, v] : params) p[k] = v;
    const auto at = [&p](const char* key) {
        const auto it = p.find(key);
        return it == p.end() ? std::string() : it->second;
    };
    CacheQuery q;
    q.q = trim(at("q"));
    // A blank status asks for the living only. A text that is neither of the two known ones leaves
    // q.life unset, which selects both.
    const std::string life = trim(at("life_status")).empty() ? std::string(kLiving) : trim(at("life_status"));
    if (life == kLiving || life == "去世") q.life = life;
    q.page = bounded_int(at("page"), 1, 1, 1000000);
    q.page_size = bounded_int(at("page_size"), 20, 1, 5000);
    if (const std::string g = trim(at("gender")); g == "男" || g == "女" || g == "未知") q.gender = g;
    q.building = trim(at("building"));
    q.relation = trim(at("relation"));
    // Up to 18 digits always fit a 64-bit id, so the later conversion cannot overflow.
    if (const std::string g = trim(at("group_id")); (all_digits(g) && !g.empty() && g.size() < 19) || g == "none")
        q.group_id = g;
    const std::string special = trim(at("special"));
    q.special_tag = special == "veteran" ? "军人" : special == "party" ? "党员" : special == "disabled" ? "残疾人" : "";
    q.age_min = age_bound(at("age_min"));
    q.age_max = age_bound(at("age_max"));
    const std::string mode = ascii_lower(trim(at("age_mode")));
    q.age_by_year = mode == "year" || mode == "按年" || mode == "按年份" || mode == "y";
    // Ten characters hold a YYYY-MM-DD date; a time behind it is cut off, so "2024-05-01 08:00"
    // compares as "2024-05-01".
    q.death_from = u8_truncate(trim(at("death_from")), 10);
    q.death_to = u8_truncate(trim(at("death_to")), 10);

    // `locate` asks which page holds a record: the cache answers the page asked for instead.
    static const std::set<std::string> known{"q",        "life_status", "page",     "page_size", "online",
                                             "gender",   "building",    "relation", "group_id",  "special",
                                             "age_min",  "age_max",     "age_mode", "death_from", "death_to",
                                             "locate"};
    // Blank parameters filter nothing and are therefore not reported.
    for (const auto& [key, value] : params)
        if (!known.count(key) && !trim(value).empty()) q.unapplied.push_back(key);
    return q;
}

// The birth date is tried first, then an unmasked id number, then the age sent with the row. For a
// birth on 2000-12-31 and a today of 2024-01-01, by_year gives 24 and full years give 23.
std::optional<std::int64_t> filter_age(const std::string& birth_date, const std::string& id_card, const Json& age,
                                       bool by_year, const id_card::Ymd& today) {
    std::optional<id_card::Ymd> birth = birth_date.size() >= 10 ? id_card::read_iso_date(birth_date.substr(0, 10)) : std::nullopt;
    if (!birth && id_card.find('*') == std::string::npos) birth = id_card::birth_in_number(id_card);
    if (birth) {
        if (by_year) return today.year - birth->year;
        return id_card::full_years(*birth, today);
    }
    // A masked number leaves only the age the service worked out when it sent the row.
    if (!by_year && age.is_number_integer()) return age.get<std::int64_t>();
    return std::nullopt;
}

// Reads the first run of digits only: "A12-3" gives 12. Names without a digit get 999999 and so
// sort behind ordinary group numbers.
std::int64_t group_number(const std::string& group_name) {
    const auto first = std::find_if(group_name.begin(), group_name.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (first == group_name.end()) return 999999;
    const auto end = std::find_if(first, group_name.end(), [](char c) { return c < '0' || c > '9'; });
    const std::string digits(first, std::min(end, first + 12));
    return std::stoll(digits);
}

void complete_item(Json& item, const std::map<std::int64_t, std::int64_t>& living_members) {
    if (!item.is_object()) return;
    const std::int64_t hid = int_of(item, "household_id");
    std::int64_t count = 0;
    if (const auto it = living_members.find(hid); hid > 0 && it != living_members.end()) count = it->second;
    if (count <= 0) count = int_of(item, "member_count");
    if (count > 0) item["member_count"] = count;
    const std::string head = trim(text_of(item, "head_name"));
    // Without a head there is no label to build, so the item keeps the addresses it came with.
    if (head.empty()) return;
    std::string label = trim(text_of(item, "group_name")) + head + "屋";
    if (count > 0) label += "（" + std::to_string(count) + "人）";
    item["house_address"] = label;
    item["address"] = label;
}

void complete_service_items(Json& items) {
    if (!items.is_array()) return;
    std::map<std::int64_t, std::int64_t> largest, living_count;
    for (const Json& item : items) {
        const std::int64_t hid = int_of(item, "household_id");
        // Rows without a household must not be pooled, or they would all count as members of one
        // household 0.
        if (hid <= 0) continue;
        largest[hid] = std::max(largest[hid], int_of(item, "member_count"));
        if (living(item)) ++living_count[hid];
    }
    std::map<std::int64_t, std::int64_t> counts;
    // A count sent by the service wins over counting, since the answer may hold only part of a
    // household. With member counts 0 and 4 every row of the household gets 4; with none above 0,
    // the living rows in the answer are counted.
    for (const auto& [hid, n] : largest) counts[hid] = n > 0 ? n : living_count[hid];
    for (Json& item : items) complete_item(item, counts);
}

}  // namespace vamor::client::offline
