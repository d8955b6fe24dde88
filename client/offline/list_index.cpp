#include "client/offline/list_index.hpp"

#include <charconv>
#include <cstring>
#include <string_view>

#include "common/text.hpp"

namespace vamor::client::offline {
namespace {

// Ends each searched column in Row::searched: a byte that UTF-8 text never holds, so a search
// text (valid UTF-8) is found inside one column, never across two.
constexpr char kEnd = '\xff';

// What the residents list counts as living: an empty life status or 在世.
bool living_status(const std::string& life) { return life.empty() || life == "在世"; }

// A contains-filter as the list applies it: ASCII letters match either case.
bool contains(const std::string& folded_text, const std::string& folded_part) {
    return folded_text.find(folded_part) != std::string::npos;
}

std::int64_t integer_of(const std::string& text) {
    std::int64_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

}  // namespace

void ListIndex::count(const Row& row, int delta) {
    if (row.household_id <= 0 || !row.living) return;
    auto& n = living_[row.household_id];
    n += delta;
    if (n <= 0) living_.erase(row.household_id);
}

void ListIndex::put(const RowColumns& c) {
    erase(c.id);
    Row row;
    row.id = c.id;
    row.household_id = c.household_id.value_or(0);
    row.living = living_status(c.life_status);
    for (const std::string* s : {&c.name, &c.id_card, &c.phone, &c.address, &c.room_no, &c.group_name, &c.head_name, &c.building}) {
        row.searched += ascii_lower(*s);
        row.searched += kEnd;
    }
    row.life_status = c.life_status;
    row.gender = c.gender;
    row.building = ascii_lower(c.building);
    row.relation = ascii_lower(c.relation);
    row.special_tags = ascii_lower(c.special_tags);
    row.birth_date = c.birth_date;
    row.id_card = c.id_card;
    row.death_date = c.death_date;
    row.group_id = c.group_id;
    row.age = c.age;
    ListKey key{.no_group = c.group_name.empty(),
                .group_number = group_number(c.group_name),
                .group_name = c.group_name,
                .household_no = c.household_no,
                .household_id = row.household_id,
                .not_head = c.relation != "户主",
                .id = c.id};
    count(row, +1);
    by_id_[c.id] = rows_.emplace(std::move(key), std::move(row)).first;
    layout_.stale = true;
}

void ListIndex::erase(std::int64_t id) {
    const auto found = by_id_.find(id);
    if (found == by_id_.end()) return;
    count(found->second->second, -1);
    rows_.erase(found->second);
    by_id_.erase(found);
    layout_.stale = true;
}

void ListIndex::clear() {
    rows_.clear();
    by_id_.clear();
    living_.clear();
    layout_ = Layout{};
}

void ListIndex::settle() const {
    if (!layout_.stale) return;
    Layout l;
    l.rows.reserve(rows_.size());
    l.living.reserve(rows_.size());
    l.ends.reserve(rows_.size());
    std::size_t bytes = 0;
    for (const auto& [key, row] : rows_) bytes += row.searched.size();
    l.searched.reserve(bytes);
    for (const auto& [key, row] : rows_) {
        l.rows.push_back(&row);
        l.living.push_back(row.living ? 1 : 0);
        l.searched += row.searched;
        l.ends.push_back(l.searched.size());
    }
    layout_ = std::move(l);
}

bool ListIndex::keeps(const Row& row, const CacheQuery& q, const std::string& building, const std::string& relation,
                      const std::string& special) const {
    if (q.life == std::optional<std::string>("在世")) {
        if (!row.living) return false;
    } else if (q.life && row.life_status != *q.life) {
        return false;
    }
    if (!q.gender.empty() && row.gender != q.gender) return false;
    if (!building.empty() && !contains(row.building, building)) return false;
    if (!relation.empty() && !contains(row.relation, relation)) return false;
    if (q.group_id == std::optional<std::string>("none")) {
        if (row.group_id) return false;
    } else if (q.group_id && row.group_id != integer_of(*q.group_id)) {
        return false;
    }
    if (!special.empty() && !contains(row.special_tags, special)) return false;
    if (!q.death_from.empty() && !(row.death_date && *row.death_date >= q.death_from)) return false;
    if (!q.death_to.empty() && !(row.death_date && *row.death_date <= q.death_to)) return false;
    return true;
}

ListIndex::Selection ListIndex::select(const CacheQuery& q, std::size_t from, std::size_t count) const {
    settle();
    const std::string folded_q = ascii_lower(q.q), building = ascii_lower(q.building), relation = ascii_lower(q.relation),
                      special = ascii_lower(q.special_tag);
    // Only the life status asked for: decided on the packed flags alone.
    const bool life_only = !q.age_min && !q.age_max && q.gender.empty() && building.empty() && relation.empty() &&
                           !q.group_id && special.empty() && q.death_from.empty() && q.death_to.empty() &&
                           (!q.life || *q.life == "在世");
    const bool ages = q.age_min || q.age_max;
    const auto today = id_card::today_ymd();
    Selection out;
    const auto consider = [&](std::size_t r) {
        if (life_only) {
            if (q.life && !layout_.living[r]) return;
        } else {
            const Row& row = *layout_.rows[r];
            if (!keeps(row, q, building, relation, special)) return;
            if (ages) {
                const auto years = filter_age(row.birth_date, row.id_card, row.age ? Json(*row.age) : Json(), q.age_by_year, today);
                if (!years) {
                    out.age_unknown_masked = out.age_unknown_masked || row.id_card.find('*') != std::string::npos;
                    return;
                }
                if ((q.age_min && *years < *q.age_min) || (q.age_max && *years > *q.age_max)) return;
            }
        }
        const auto at = static_cast<std::size_t>(out.total++);
        if (at >= from && at - from < count) out.page.push_back(layout_.rows[r]->id);
    };
    if (folded_q.empty()) {
        for (std::size_t r = 0; r < layout_.rows.size(); ++r) consider(r);
        return out;
    }
    if (folded_q.find(kEnd) != std::string::npos) return out;
    // The text's last byte is looked for first (in UTF-8 text far rarer than a first byte), then
    // the bytes before it; a row found is left at once for the next one.
    const std::string& text = layout_.searched;
    const std::size_t n = folded_q.size();
    const char last = folded_q.back();
    std::size_t at = n - 1, r = 0;
    while (at < text.size()) {
        const void* hit = std::memchr(text.data() + at, last, text.size() - at);
        if (!hit) break;
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        if (std::memcmp(text.data() + end + 1 - n, folded_q.data(), n - 1) != 0) {
            at = end + 1;
            continue;
        }
        while (layout_.ends[r] <= end) ++r;
        consider(r);
        at = layout_.ends[r] + n - 1;
    }
    return out;
}

}  // namespace vamor::client::offline
