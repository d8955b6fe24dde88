#include "api/village_affairs/statistics_figures.hpp"

#include <array>
#include <map>

#include "api/households_residents/living_members.hpp"
#include "api/services.hpp"
#include "api/soft_read.hpp"
#include "api/village_affairs/figure_indexes.hpp"

namespace vamor::api {

namespace {

constexpr const char* kBandLabels[] = {"0-17", "18-35", "36-59", "60+", "未知"};
constexpr int kElderly[] = {60, 70, 80, 90, 100};

// Counts by age; every count of the answer follows from the age alone.
struct AgeTally {
    std::array<std::int64_t, 5> bands{};
    std::array<std::int64_t, 5> elderly{};

    void add(std::optional<int> age, std::int64_t n) {
        if (!age) {
            bands[4] += n;
            return;
        }
        bands[*age < 18 ? 0 : *age < 36 ? 1 : *age < 60 ? 2 : 3] += n;
        for (std::size_t i = 0; i < elderly.size(); ++i)
            if (*age >= kElderly[i]) elderly[i] += n;
    }
    void fill(LivingFigures& out) const {
        for (const auto n : bands) out.living += n;
        out.bands = Json::array();
        out.elderly = Json::array();
        for (std::size_t i = 0; i < bands.size(); ++i)
            out.bands.push_back(Json{{"label", kBandLabels[i]}, {"count", bands[i]}});
        for (std::size_t i = 0; i < elderly.size(); ++i)
            out.elderly.push_back(Json{{"label", std::to_string(kElderly[i]) + "岁及以上"},
                                       {"threshold", kElderly[i]},
                                       {"count", elderly[i]}});
    }
};

Json gender_item(const Json& gender, std::int64_t n) {
    const std::string label = value_text(gender);
    return Json{{"label", label.empty() ? "未知" : label}, {"count", n}};
}

Json living_genders(db::Connection& conn) {
    Json out = Json::array();
    for (const auto& row : conn.fetch_all(std::string("SELECT gender, COUNT(*) AS n FROM residents WHERE ") +
                                          kLivingResident + " GROUP BY gender ORDER BY gender"))
        out.push_back(gender_item(row["gender"], json_int(row["n"])));
    return out;
}

// Every living resident read once and aged by the rule itself.
LivingFigures by_rows(db::Connection& conn, const id_card::Ymd& today, AgeRule rule) {
    const auto age = rule == AgeRule::person_age ? id_card::person_age : id_card::age_not_below_zero;
    AgeTally tally;
    for (const auto& row :
         conn.fetch_all(std::string("SELECT birth_date, id_card FROM residents WHERE ") + kLivingResident)) {
        const auto years = age(value_text(row["birth_date"]), string_or_empty(row["id_card"]), today);
        tally.add(years, 1);
    }
    LivingFigures out;
    tally.fill(out);
    out.genders = living_genders(conn);
    return out;
}

// A range of birth keys of one source letter whose ages all fall in one band and one set of
// elderly counts: keys after `after` (exclusive) up to `up_to` (inclusive), open where empty.
struct KeyRange {
    char source;
    std::string after, up_to;
    std::optional<int> age;  // the youngest age in the range; none where ages are unknown
};

// The ranges of one source letter. Bounded: only ages 0 to 120 count, the others are unknown;
// otherwise every age counts, a birth date in the future in the youngest band.
void add_ranges(std::vector<KeyRange>& out, char source, const id_card::Ymd& today, bool bounded) {
    // born on or before this date: at least `years` old
    const auto born_by = [&](int years) { return id_card::iso_text({today.year - years, today.month, today.day}); };
    std::vector<int> edges = {18, 36, 60, 70, 80, 90, 100};
    if (bounded) {  // ages 0 to 120
        edges.insert(edges.begin(), 0);
        edges.push_back(121);
    }
    out.push_back({source, born_by(edges.front()), "", bounded ? std::nullopt : std::optional(0)});
    for (std::size_t i = 0; i + 1 < edges.size(); ++i)
        out.push_back({source, born_by(edges[i + 1]), born_by(edges[i]), edges[i]});
    out.push_back({source, "", born_by(edges.back()), bounded ? std::nullopt : std::optional(edges.back())});
}

// SQLite: one count per key range and gender over the birth key index; together the ranges and
// the null key hold every living resident once.
LivingFigures by_key_ranges(db::Connection& conn, const id_card::Ymd& today, AgeRule rule) {
    std::vector<KeyRange> ranges;
    const bool person = rule == AgeRule::person_age;
    add_ranges(ranges, 'B', today, false);
    add_ranges(ranges, 'E', today, person);
    add_ranges(ranges, 'F', today, person);
    if (person) add_ranges(ranges, 'O', today, true);
    else ranges.push_back({'O', "", "", std::nullopt});

    // Men and women are counted by sums inside each range, so that no range sorts its rows by
    // gender; the few others (another text, a number, none) are grouped apart, only when there are any.
    const std::string key = birth_key_sql();
    const std::string living = std::string(" FROM residents INDEXED BY ") + kBirthKeyIndex + " WHERE " + kLivingResident;
    std::string sql = "SELECT -1 AS part, COUNT(*) AS n, SUM(CASE WHEN gender='男' THEN 1 ELSE 0 END) AS men,"
                      " SUM(CASE WHEN gender='女' THEN 1 ELSE 0 END) AS women" + living + " AND " + key + " IS NULL";
    const std::string from = " AS part, COUNT(*) AS n, SUM(CASE WHEN gender='男' THEN 1 ELSE 0 END),"
                             " SUM(CASE WHEN gender='女' THEN 1 ELSE 0 END)" + living + " AND ";
    db::Params params;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const auto& r = ranges[i];
        const std::string letter(1, r.source);
        sql += " UNION ALL SELECT " + std::to_string(i) + from;
        if (r.after.empty()) sql += key + ">=%s";
        else sql += key + ">%s";
        params.push_back(letter + r.after);
        if (r.up_to.empty()) {
            sql += " AND " + key + "<%s";
            params.push_back(letter + "~");  // above every date of the letter
        } else {
            sql += " AND " + key + "<=%s";
            params.push_back(letter + r.up_to);
        }
    }
    AgeTally tally;
    // SQLite's order of GROUP BY gender: null, then numbers, then texts by their bytes.
    std::map<std::pair<int, std::string>, std::pair<Json, std::int64_t>> genders;
    const auto add_gender = [&](const Json& g, std::int64_t n) {
        if (n == 0) return;
        auto& slot = genders[{g.is_null() ? 0 : g.is_string() ? 2 : 1, value_text(g)}];
        slot.first = g;
        slot.second += n;
    };
    std::int64_t others = 0;
    for (const auto& row : conn.fetch_all(sql, params)) {
        const std::int64_t part = json_int(row["part"]), n = json_int(row["n"]);
        const std::int64_t men = json_int(row["men"]), women = json_int(row["women"]);
        tally.add(part < 0 ? std::nullopt : ranges[static_cast<std::size_t>(part)].age, n);
        add_gender("男", men);
        add_gender("女", women);
        others += n - men - women;
    }
    if (others > 0)
        for (const auto& row : conn.fetch_all("SELECT gender, COUNT(*) AS n" + living +
                                              " AND (gender IS NULL OR gender NOT IN ('男','女')) GROUP BY gender"))
            add_gender(row["gender"], json_int(row["n"]));
    LivingFigures out;
    tally.fill(out);
    out.genders = Json::array();
    for (const auto& [_, g] : genders) out.genders.push_back(gender_item(g.first, g.second));
    return out;
}

}  // namespace

LivingFigures living_figures(db::Connection& conn, const id_card::Ymd& today, AgeRule rule) {
    LivingFigures out;
    if (conn.is_sqlite() && softly(conn, [&] { out = by_key_ranges(conn, today, rule); })) return out;
    return by_rows(conn, today, rule);
}

std::vector<SpecialCount> special_counts(db::Connection& conn) {
    static constexpr std::pair<const char*, const char*> kLists[] = {{"veterans", "军人"},
                                                                     {"party_members", "党员"},
                                                                     {"dibao_households", "低保户"},
                                                                     {"tekun_households", "特困户"},
                                                                     {"disabled_persons", "残疾人"}};
    std::vector<SpecialCount> out;
    for (const auto& [table, label] : kLists)
        out.push_back({label, json_int(conn.fetch_value(std::string("SELECT COUNT(*) FROM ") + table))});
    return out;
}

std::vector<db::Row> dispute_states(db::Connection& conn) {
    return conn.fetch_all("SELECT status, COUNT(*) AS n FROM disputes GROUP BY status ORDER BY status");
}

std::int64_t deceased_count(db::Connection& conn) {
    return json_int(conn.fetch_value("SELECT COUNT(*) FROM residents WHERE deleted_at IS NULL AND life_status='去世'"));
}

}  // namespace vamor::api
