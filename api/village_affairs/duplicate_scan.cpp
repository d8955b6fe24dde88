/*
 * Looks for residents entered twice by reading the register once and grouping the people in memory
 * under four different keys. Each person is normalised first, and the rules then see only indexes
 * into that one vector, which must not be reordered while they are in use. Every rule appends its
 * groups to a shared list that is finally sorted, counted and cut for the answer. The same people
 * may appear in groups of several types.
 */
#include "api/village_affairs/duplicate_scan.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_map>

#include "api/services.hpp"
#include "common/id_card.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// Limits the groups listed, not the people within a group or the counts.
constexpr std::size_t kListed = 200;

// Trimmed, with every white-space character (ASCII and U+3000) removed.
std::string norm_name(const Json& v) {
    const std::string t = trim(string_or_empty(v));
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r' || t[i] == '\v' || t[i] == '\f') continue;
        // Matches the three UTF-8 bytes of U+3000. The first, E3, can only start a character, so
        // the match never begins inside another one. Skipping two here plus the loop's own step
        // passes all three.
        if (t.compare(i, 3, "\xE3\x80\x80") == 0) {
            i += 2;
            continue;
        }
        out += t[i];
    }
    return out;
}

// The last four digits of a phone number once every non-digit is dropped; "" with fewer digits.
std::string phone_tail(const Json& v) {
    std::string digits;
    for (const char c : value_text(v))
        if (c >= '0' && c <= '9') digits += c;
    // "555-0123" gives "0123"; "123" gives "", which keeps that person out of the phone rule.
    return digits.size() < 4 ? std::string() : digits.substr(digits.size() - 4);
}

struct Person {
    db::Row row;
    std::string name;      // normalised
    std::string id;        // normalised number
    std::string birth;     // YYYY-MM-DD from the stored date or the number; "" when none
    std::string tail;      // phone tail
    std::string address;   // trimmed house address of a current household
    bool living = false;   // stored life status 在世, null or empty
};

Person read_person(db::Row row) {
    Person p;
    p.name = norm_name(row["name"]);
    p.id = id_card::normalize_id_card(string_or_empty(row["id_card"]));
    const std::string stored = value_text(row["birth_date"]);
    if (!trim(stored).empty()) {
        // Cuts a stored time off, so "1990-05-01 00:00:00" and "1990-05-01" give the same key. The
        // stored date wins over the one in the number, which is used only when the stored one is
        // blank.
        p.birth = u8_truncate(stored, 10);
    } else if (const auto b = id_card::birth_in_number(p.id)) {
        p.birth = id_card::iso_text(*b);
    }
    p.tail = phone_tail(row["phone"]);
    p.address = trim(string_or_empty(row["house_address"]));
    const std::string status = string_or_empty(row["life_status"]);
    p.living = status.empty() || status == "在世";
    // Must come after the fields above, which are read from `row` before it is moved away.
    p.row = std::move(row);
    return p;
}

// One person of a group as the answer shows it.
Json brief(const Person& p) {
    const db::Row& r = p.row;
    // Shows the stored date uncut and falls back to the number as read_person does, so a person
    // grouped by a derived birth date also shows it.
    Json birth = r["birth_date"];
    if (trim(value_text(birth)).empty()) {
        const auto b = id_card::birth_in_number(p.id);
        birth = b ? Json(id_card::iso_text(*b)) : Json(nullptr);
    }
    const std::string status = string_or_empty(r["life_status"]);
    return Json{{"id", r["id"]},
                {"name", r["name"]},
                {"id_card", r["id_card"]},
                {"phone", r["phone"]},
                {"gender", r["gender"]},
                {"birth_date", std::move(birth)},
                {"relation", r["relation"]},
                {"household_id", r["household_id"]},
                {"household_no", r["household_no"]},
                {"house_address", r["house_address"]},
                {"life_status", status.empty() ? "在世" : status}};
}

// Keys in the order they first occur, each with its people (indexes in id order).
class Grouping {
public:
    void add(const std::string& key, std::size_t person) {
        // keys_.size() is the slot a new key is about to get; for a known key try_emplace changes
        // nothing and returns the old slot. The vector exists because an unordered_map has no
        // dependable order, and the answer should list groups in order of first occurrence.
        auto [it, fresh] = index_.try_emplace(key, keys_.size());
        if (fresh) keys_.push_back({key, {}});
        keys_[it->second].second.push_back(person);
    }
    const std::vector<std::pair<std::string, std::vector<std::size_t>>>& groups() const { return keys_; }

private:
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<std::pair<std::string, std::vector<std::size_t>>> keys_;
};

struct Found {
    std::string type;
    int severity;
    std::string title, key;
    std::vector<std::size_t> people;
};

std::string count_title(const char* head, std::size_t n) { return head + std::to_string(n) + "人）"; }

// The distinct non-empty numbers among `people`.
std::set<std::string> numbers_of(const std::vector<Person>& all, const std::vector<std::size_t>& people) {
    std::set<std::string> out;
    for (const auto i : people)
        if (!all[i].id.empty()) out.insert(all[i].id);
    return out;
}

void exact_id_card(const std::vector<Person>& all, std::vector<Found>& out) {
    Grouping g;
    // Numbers of fewer than 15 characters, the empty one included, are left out; otherwise
    // everybody without a card would form one large group.
    for (std::size_t i = 0; i < all.size(); ++i)
        if (u8_length(all[i].id) >= 15) g.add(all[i].id, i);
    for (const auto& [key, people] : g.groups())
        if (people.size() >= 2)
            out.push_back({kExactIdCard, 1, count_title("身份证完全相同（", people.size()), key, people});
}

void name_birth(const std::vector<Person>& all, std::vector<Found>& out) {
    Grouping g;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!all[i].name.empty() && !all[i].birth.empty()) g.add(all[i].name + "|" + all[i].birth, i);
    for (const auto& [key, people] : g.groups()) {
        if (people.size() < 2) continue;
        // Already an exact duplicate when everybody carries the one same number.
        const bool all_numbered = std::all_of(people.begin(), people.end(), [&](auto i) { return !all[i].id.empty(); });
        // With numbers A, A and none the group is still reported, because the third person may be
        // the same one. Two different numbers are reported as well, since one may be mistyped.
        if (all_numbered && numbers_of(all, people).size() == 1) continue;
        out.push_back({"name_birth", 2, count_title("同名同生日疑似同一人（", people.size()), key, people});
    }
}

void name_phone_tail(const std::vector<Person>& all, std::vector<Found>& out) {
    Grouping g;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!all[i].name.empty() && !all[i].tail.empty()) g.add(all[i].name + "|" + all[i].tail, i);
    // Stricter than name_birth: numbers A, A and none are dropped here, because one missing number
    // does not matter. Groups with no number at all, or with two or more different ones, are
    // reported.
    for (const auto& [key, people] : g.groups()) {
        // Those who carry a number agree on it: one person, or numbers that tell them apart anyway.
        if (people.size() < 2 || numbers_of(all, people).size() == 1) continue;
        out.push_back({"name_phone_tail", 3, count_title("同名且手机尾号相同（", people.size()), key, people});
    }
}

void same_addr_name(const std::vector<Person>& all, std::vector<Found>& out) {
    Grouping g;
    std::unordered_map<std::string, std::string> name_of;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Person& p = all[i];
        // Addresses under 4 characters are too vague to say that two people live in the same
        // place. The dead are skipped in this rule only.
        if (!p.living || u8_length(p.address) < 4 || p.name.empty()) continue;
        const std::string key = p.address + "|" + p.name;
        g.add(key, i);
        // Keeps the bare name for the title, so the key need not be split at a "|" that an address
        // might contain.
        name_of.emplace(key, p.name);
    }
    for (const auto& [key, people] : g.groups()) {
        std::set<std::int64_t> households;
        // An address here comes through the joined household, so whoever passed the filter above
        // has a household id. People in households 3 and 3 are not reported, in 3 and 8 they are.
        for (const auto i : people) households.insert(json_int(all[i].row["household_id"]));
        if (people.size() >= 2 && households.size() >= 2)
            out.push_back({"same_addr_name", 3, "同址不同户同名：" + name_of[key], key, people});
    }
}

}  // namespace

Json scan_duplicates(db::Connection& conn) {
    std::vector<Person> all;
    // The deleted_at test on households sits in the ON clause, so residents of a deleted household
    // stay in the scan and merely lose its number and address. The order by id fixes the order of
    // people and groups.
    for (auto& row : conn.fetch_all(
             "SELECT r.id, r.name, r.id_card, r.phone, r.gender, r.birth_date, r.relation, r.household_id,"
             " r.life_status, h.household_no, ho.address AS house_address FROM residents r"
             " LEFT JOIN households h ON h.id=r.household_id AND h.deleted_at IS NULL"
             " LEFT JOIN houses ho ON ho.id=h.house_id WHERE r.deleted_at IS NULL ORDER BY r.id"))
        all.push_back(read_person(std::move(row)));
    std::vector<Found> found;
    exact_id_card(all, found);
    name_birth(all, found);
    name_phone_tail(all, found);
    same_addr_name(all, found);
    // Gives exact_id_card, name_birth, name_phone_tail, same_addr_name; the last two share
    // severity 3 and sort by name. Stability keeps each type in order of first occurrence.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.severity != b.severity ? a.severity < b.severity : a.type < b.type;
    });
    Json summary = Json::object(), groups = Json::array();
    for (const auto& f : found) {
        summary[f.type] = json_int(summary.value(f.type, Json(0))) + 1;
        // Skips building the items but goes on counting: with 230 groups found, total_groups and
        // the summary cover 230 while 200 are listed.
        if (groups.size() >= kListed) continue;
        Json items = Json::array();
        for (const auto i : f.people) items.push_back(brief(all[i]));
        groups.push_back(
            Json{{"type", f.type}, {"severity", f.severity}, {"title", f.title}, {"key", f.key}, {"items", std::move(items)}});
    }
    return Json{{"total_groups", found.size()}, {"summary", std::move(summary)}, {"groups", std::move(groups)}};
}

}  // namespace vamor::api
