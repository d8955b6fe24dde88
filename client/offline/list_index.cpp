/*
 * Keeps resident rows in memory in list order and answers list queries by scanning them. put and
 * erase change the sorted rows, the lookup by id and the living count per household together, and
 * mark the packed layout stale. select first has settle rebuild a stale layout, which holds row
 * pointers, living flags and all searched text in one string. It then visits every row, or just
 * those where the search text is found, and each visited row passes the filters before it is
 * counted and paged.
 */
#include "client/offline/list_index.hpp"

#include <charconv>
#include <cstring>
#include <string_view>

#include "common/text.hpp"

namespace vamor::client::offline {
namespace {

// Ends each column in Row::text: a byte that UTF-8 text never holds, so a search text (valid
// UTF-8) is found inside one column, never across two.
constexpr char kEnd = '\xff';

// Appends a column's text and its end (a stray end byte inside is kept as "?").
void append_column(std::string& text, std::string_view value, bool fold) {
    const std::size_t from = text.size();
    text += value;
    // Starts at the new bytes so that earlier columns keep their end marks. details_of splits by
    // these marks, so a column may hold none of its own. Folding touches A to Z only, which leaves
    // multibyte characters unchanged.
    for (std::size_t i = from; i < text.size(); ++i) {
        char& ch = text[i];
        if (ch == kEnd) ch = '?';
        else if (fold && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    text += kEnd;
}

// What the residents list counts as living: an empty life status or 在世.
bool living_status(const std::string& life) { return life.empty() || life == "在世"; }

// A contains-filter as the list applies it: ASCII letters match either case.
bool contains(std::string_view folded_text, const std::string& folded_part) {
    return folded_text.find(folded_part) != std::string_view::npos;
}

// Text that does not start with a number, or a number too large for 64 bits, leaves 0.
std::int64_t integer_of(const std::string& text) {
    std::int64_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

}  // namespace

// Entries that fall to 0 are removed, so living_ holds only positive counts. Each +1 from put
// needs its matching -1 from erase, made with the same row.
void ListIndex::count(const Row& row, int delta) {
    if (row.household_id <= 0 || !row.living) return;
    auto& n = living_[row.household_id];
    n += delta;
    if (n <= 0) living_.erase(row.household_id);
}

void ListIndex::put(const RowColumns& c) {
    // The old row goes first: new values may give a different sort key, and its share of the
    // living count has to be taken back.
    erase(c.id);
    Row row;
    row.id = c.id;
    row.household_id = c.household_id.value_or(0);
    row.living = living_status(c.life_status);
    row.group_id = c.group_id;
    row.age = c.age;
    row.has_death_date = c.death_date.has_value();
    for (const std::string* s : {&c.name, &c.id_card, &c.phone, &c.address, &c.room_no, &c.group_name, &c.head_name, &c.building})
        append_column(row.text, *s, true);
    // Marks where the searched columns stop. Text behind this point serves the filters only and is
    // never matched by the search box.
    row.searched_size = static_cast<std::uint32_t>(row.text.size());
    // The order from here on must match the list in details_of. Columns used by contains-filters
    // are folded; the others stay as given, because they are compared exactly or read by
    // filter_age.
    append_column(row.text, c.life_status, false);
    append_column(row.text, c.gender, false);
    append_column(row.text, c.building, true);
    append_column(row.text, c.relation, true);
    append_column(row.text, c.special_tags, true);
    append_column(row.text, c.birth_date, false);
    append_column(row.text, c.id_card, false);
    append_column(row.text, c.death_date.value_or(std::string()), false);
    row.text.shrink_to_fit();
    ListKey key{.no_group = c.group_name.empty(),
                .group_number = group_number(c.group_name),
                .group_name = c.group_name,
                .household_no = c.household_no,
                .household_id = row.household_id,
                .not_head = c.relation != "户主",
                .id = c.id};
    count(row, +1);
    // The id is part of the key, so rows that are equal in everything else still get separate
    // entries. The iterator kept by id lets erase find the row without rebuilding its key.
    by_id_[c.id] = rows_.emplace(std::move(key), std::move(row)).first;
    layout_.stale = true;
}

void ListIndex::erase(std::int64_t id) {
    const auto found = by_id_.find(id);
    if (found == by_id_.end()) return;
    // Must run before the row is erased, as it reads the row's household and living flag.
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

// Although const, this replaces layout_, so callers must not run it in two threads at once.
// Changes only set the stale flag, so a long series of puts costs one rebuild, at the next select.
void ListIndex::settle() const {
    if (!layout_.stale) return;
    Layout l;
    l.rows.reserve(rows_.size());
    l.living.reserve(rows_.size());
    l.ends.reserve(rows_.size());
    std::size_t bytes = 0;
    for (const auto& [key, row] : rows_) bytes += row.searched_size;
    l.searched.reserve(bytes);
    for (const auto& [key, row] : rows_) {
        l.rows.push_back(&row);
        l.living.push_back(row.living ? 1 : 0);
        l.searched.append(row.text, 0, row.searched_size);
        // Each entry is the offset just past its row: rows with 40 and 25 searched bytes give 40
        // and 65.
        l.ends.push_back(l.searched.size());
    }
    layout_ = std::move(l);
}

// The parts are views into the row's own text and must not outlive the row. Every search for an
// end mark succeeds because put wrote one for each of these columns.
ListIndex::Details ListIndex::details_of(const Row& row) {
    Details d;
    std::string_view rest = std::string_view(row.text).substr(row.searched_size);
    for (std::string_view* part : {&d.life_status, &d.gender, &d.building, &d.relation, &d.special_tags, &d.birth_date,
                                   &d.id_card, &d.death_date}) {
        const auto end = rest.find(kEnd);
        *part = rest.substr(0, end);
        rest.remove_prefix(end + 1);
    }
    return d;
}

bool ListIndex::keeps(const Row& row, const Details& d, const CacheQuery& q, const std::string& building,
                      const std::string& relation, const std::string& special) const {
    // The living are chosen by the flag, not by the text, so rows with an empty status are kept
    // too.
    if (q.life == std::optional<std::string>("在世")) {
        if (!row.living) return false;
    } else if (q.life && d.life_status != *q.life) {
        return false;
    }
    if (!q.gender.empty() && d.gender != q.gender) return false;
    if (!building.empty() && !contains(d.building, building)) return false;
    if (!relation.empty() && !contains(d.relation, relation)) return false;
    if (q.group_id == std::optional<std::string>("none")) {
        if (row.group_id) return false;
    } else if (q.group_id && row.group_id != integer_of(*q.group_id)) {
        // An empty group id differs from every number, so residents without a group drop out here.
        return false;
    }
    if (!special.empty() && !contains(d.special_tags, special)) return false;
    // Dates are compared as text, which matches calendar order for YYYY-MM-DD. A row without a
    // death date fails either bound.
    if (!q.death_from.empty() && !(row.has_death_date && d.death_date >= q.death_from)) return false;
    if (!q.death_to.empty() && !(row.has_death_date && d.death_date <= q.death_to)) return false;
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
    // Taken once, so that all rows of a query are measured against the same day.
    const auto today = id_card::today_ymd();
    Selection out;
    const auto consider = [&](std::size_t r) {
        if (life_only) {
            if (q.life && !layout_.living[r]) return;
        } else {
            const Row& row = *layout_.rows[r];
            const Details d = details_of(row);
            if (!keeps(row, d, q, building, relation, special)) return;
            if (ages) {
                const auto years = filter_age(std::string(d.birth_date), std::string(d.id_card),
                                              row.age ? Json(*row.age) : Json(), q.age_by_year, today);
                if (!years) {
                    // Tells the caller that a masked id number kept at least one resident's age
                    // from being judged.
                    out.age_unknown_masked = out.age_unknown_masked || d.id_card.find('*') != std::string_view::npos;
                    return;
                }
                if ((q.age_min && *years < *q.age_min) || (q.age_max && *years > *q.age_max)) return;
            }
        }
        // Every match raises total, but only those in the window reach the page: from 20 with
        // count 20 takes matches 20 to 39, counted from 0. Testing at >= from first keeps the
        // unsigned subtraction from wrapping.
        const auto at = static_cast<std::size_t>(out.total++);
        if (at >= from && at - from < count) out.page.push_back(layout_.rows[r]->id);
    };
    if (folded_q.empty()) {
        for (std::size_t r = 0; r < layout_.rows.size(); ++r) consider(r);
        return out;
    }
    // A search text holding the end mark could match across columns, so it finds nothing.
    if (folded_q.find(kEnd) != std::string::npos) return out;
    // The text's last byte is looked for first (in UTF-8 text far rarer than a first byte), then
    // the bytes before it; a row found is left at once for the next one.
    const std::string& text = layout_.searched;
    const std::size_t n = folded_q.size();
    const char last = folded_q.back();
    // The last byte of a match cannot lie before n - 1, which also keeps the start computed below
    // from going negative.
    std::size_t at = n - 1, r = 0;
    while (at < text.size()) {
        const void* hit = std::memchr(text.data() + at, last, text.size() - at);
        if (!hit) break;
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        // With n = 3 and a hit at 10, bytes 8 and 9 are compared with the first two of the search
        // text.
        if (std::memcmp(text.data() + end + 1 - n, folded_q.data(), n - 1) != 0) {
            at = end + 1;
            continue;
        }
        while (layout_.ends[r] <= end) ++r;
        // Hits come in rising order, so r only moves forward and rows are considered in list
        // order, as the paging needs.
        consider(r);
        // Jumps to the first place in the next row where a match could end, so a row with several
        // hits counts once. With a row end of 40 and n = 3, the search resumes at 42.
        at = layout_.ends[r] + n - 1;
    }
    return out;
}

}  // namespace vamor::client::offline
