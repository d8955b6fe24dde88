// GET /api/residents: filters, total and the page in the register's fixed order.
//
// The order is: residents of grouped households, group by group (group order, the number the
// group name starts with, the group name), then everyone without a group; within that by household
// number, household id, head first, resident id. Sorting every matching row by joined columns costs
// tens of milliseconds on a village of 50,000, so the page is found in one of two ways that give
// the same answer:
//  - few matches (up to ResidentListQuery::sort_after_filter_max; a search, a list filter) are
//    collected in one pass and only they are sorted;
//  - many matches are read in order: the groups are ranked once (a dozen rows), then each rank's
//    households are walked through the (group, household number) index and their members read
//    through the household index, stopping as soon as the page is full.
// The total joins only the tables the active filters need (the plain list counts the whole table
// less the few rows it leaves out), the age filter counts through an index on the birth date it
// reads, a search text starts from the ids it finds (one scan of the names, the members of the
// matching households by index) instead of testing every resident against every column, and the
// page's rows, tags and member counts are read for the page's ids only. The page that holds a
// record asked for (locate) is found by counting the residents the order puts before it, not by
// reading the list.
#include "api/households_residents/resident_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>

#include "api/households_residents/household_order.hpp"
#include "api/households_residents/living_members.hpp"
#include "api/households_residents/resident_rows.hpp"
#include "api/paging.hpp"
#include "api/sql_in_list.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr const char* kLiving = "在世";
constexpr std::int64_t kAgeCap = 10000;  // ages from here on are treated alike ("older than anyone")

// The groups' order: sort order, the number the name starts with (0 when it starts with no digit),
// the name. CAST reads the leading digits on both backends (the SQLite adapter turns UNSIGNED into
// INTEGER); MySQL is given the digits alone, since a CAST that cuts text off raises a warning and
// MariaDB's query cache keeps no statement that raised one.
std::string group_rank_keys(bool sqlite) {
    return std::string("COALESCE(g.sort_order, 999999), CASE WHEN SUBSTR(g.name, 1, 1) BETWEEN '0' AND '9' THEN CAST(") +
           (sqlite ? "g.name" : "REGEXP_SUBSTR(g.name, '^[0-9]+')") + " AS UNSIGNED) ELSE 0 END, g.name";
}
constexpr const char* kHeadFirst = "CASE WHEN r.relation = '户主' THEN 0 ELSE 1 END";

// ---- filters ----

enum class GroupFilter { any, one, none };

struct Filters {
    std::optional<std::string> life;  // "在世" or "去世"
    std::string q;                    // trimmed
    bool plain = true;                // the caller sees plain numbers
    std::string gender, building, relation;
    GroupFilter group = GroupFilter::any;
    std::int64_t group_id = 0;
    const char* special_table = nullptr;
    std::optional<std::int64_t> age_min, age_max;
    bool age_by_year = false;
    std::string death_from, death_to;

    // Anything that may leave few rows (life status and group are served by the ordered walk).
    bool selective() const {
        return !q.empty() || !gender.empty() || !building.empty() || !relation.empty() || special_table || age_min ||
               age_max || !death_from.empty() || !death_to.empty();
    }
};

std::optional<std::int64_t> age_bound(const std::string& text) {
    if (!all_digits(text)) return std::nullopt;
    if (text.size() > 5) return kAgeCap;
    return std::min<std::int64_t>(std::stoll(text), kAgeCap);
}

Filters read_filters(const ResidentListQuery& query, bool plain) {
    Filters f;
    const std::string life = trim(query.life_status.empty() ? std::string(kLiving) : query.life_status);
    if (life == kLiving || life == "去世") f.life = life;
    f.q = trim(query.q);
    f.plain = plain;
    if (const std::string g = trim(query.gender); g == "男" || g == "女" || g == "未知") f.gender = g;
    f.building = trim(query.building);
    f.relation = trim(query.relation);
    if (const std::string g = trim(query.group_id); all_digits(g) && g.size() < 19) {
        f.group = GroupFilter::one;
        f.group_id = std::stoll(g);
    } else if (g == "none") {
        f.group = GroupFilter::none;
    }
    const std::string special = trim(query.special);
    f.special_table = special == "veteran" ? "veterans"
                      : special == "party" ? "party_members"
                      : special == "disabled" ? "disabled_persons"
                                              : nullptr;
    f.age_min = age_bound(query.age_min);
    f.age_max = age_bound(query.age_max);
    const std::string mode = ascii_lower(trim(query.age_mode));
    f.age_by_year = mode == "year" || mode == "按年" || mode == "按年份" || mode == "y";
    if (const std::string d = trim(query.death_from); !d.empty()) f.death_from = u8_truncate(d, 10);
    if (const std::string d = trim(query.death_to); !d.empty()) f.death_to = u8_truncate(d, 10);
    return f;
}

// On MySQL birth_date is a DATE column: a stored date is used when it is one (not the zero date,
// no zero month or day, which the cards' ages pass over too), else the date in the number.
// STR_TO_DATE is only given the digits it takes (months 00-12, days 00-31): on others it gives
// NULL with a warning, and MariaDB's query cache keeps no statement that raised one.
constexpr const char* kMysqlStoredBirth =
    "r.birth_date > '0000-00-00' AND MONTH(r.birth_date) > 0 AND DAYOFMONTH(r.birth_date) > 0";
// An old 15-digit number holds 19YYMMDD at characters 7-12, as on SQLite.
constexpr const char* kMysqlNumberBirth =
    "(CASE WHEN CHAR_LENGTH(r.id_card) = 15 THEN (CASE WHEN CONCAT('19', SUBSTRING(r.id_card, 7, 6)) REGEXP "
    "'^[0-9]{4}(0[0-9]|1[0-2])([0-2][0-9]|3[01])$' THEN STR_TO_DATE(CONCAT('19', SUBSTRING(r.id_card, 7, 6)), '%Y%m%d') END)"
    " WHEN CHAR_LENGTH(r.id_card) >= 14 AND SUBSTRING(r.id_card, 7, 8) REGEXP "
    "'^[0-9]{4}(0[0-9]|1[0-2])([0-2][0-9]|3[01])$' THEN STR_TO_DATE(SUBSTRING(r.id_card, 7, 8), '%Y%m%d') END)";

// The birth date the age filter reads: the stored one when usable, else one from the number, by
// the rules of each backend's date functions. `r` is the table's alias ("" inside an index; SQLite
// only).
std::string filter_birth_sql(bool sqlite, const std::string& r = "r.") {
    if (!sqlite) return std::string("(CASE WHEN ") + kMysqlStoredBirth + " THEN r.birth_date ELSE " + kMysqlNumberBirth + " END)";
    const std::string birth = r + "birth_date", id = r + "id_card";
    return "(CASE WHEN " + birth + " IS NOT NULL AND TRIM(" + birth + ") <> '' AND date(" + birth +
           ") IS NOT NULL THEN date(" + birth + ") WHEN LENGTH(" + id + ") = 18 THEN date(SUBSTR(" + id +
           ", 7, 4) || '-' || SUBSTR(" + id + ", 11, 2) || '-' || SUBSTR(" + id + ", 13, 2)) WHEN LENGTH(" + id +
           ") = 15 THEN date('19' || SUBSTR(" + id + ", 7, 2) || '-' || SUBSTR(" + id + ", 9, 2) || '-' || SUBSTR(" +
           id + ", 11, 2)) END)";
}

// `wrap`(filter birth date) `op` `bound` on MySQL, written as two cases so that a stored date is
// compared as it stands (a range of the index that holds it) and only residents without one work
// out the date in their number.
std::string mysql_birth_compare(const char* wrap, const char* op, const Json& bound, db::Params& params) {
    params.push_back(bound);
    params.push_back(bound);
    return fmt::format("(({0} AND {1}(r.birth_date) {2} %s) OR ((r.birth_date IS NULL OR NOT ({0})) AND {1}({3}) {2} %s))",
                       kMysqlStoredBirth, wrap, op, kMysqlNumberBirth);
}

// WHERE terms with their parameters.
struct Terms {
    std::vector<std::string> sql;
    db::Params params;

    void add(std::string term, db::Params p = {}) {
        sql.push_back(std::move(term));
        for (auto& v : p) params.push_back(std::move(v));
    }
    std::string where() const {
        std::string out;
        for (const auto& t : sql) out += (out.empty() ? " WHERE " : " AND ") + t;
        return out;
    }
};

// How household-level filters reach the joined tables: through a subquery on households (the
// count and the filter-then-sort plan, which read residents first), or through the joined columns
// h, ho, g (the walks).
enum class Reach { subquery, joined };

// Full years at least `years` (or, by calendar year, a year difference of at least `years`), as a
// comparison of the filter birth date; `at_least` false gives "at most years".
std::string age_term(bool sqlite, bool by_year, bool at_least, std::int64_t years, bool use_index, db::Params& params) {
    // The unary plus keeps a walk from reading residents through the birth-date index (SQLite's)
    // instead of household by household.
    std::string birth = use_index || !sqlite ? "" : "+";
    birth += filter_birth_sql(sqlite);
    const auto today = id_card::today_ymd();
    if (at_least && years >= today.year) return "0=1";
    if (!at_least && years >= today.year - 1) return birth + " IS NOT NULL";
    const int year = today.year - static_cast<int>(at_least ? years : years + 1);
    if (!sqlite) {
        // The bounds are values, not CURDATE(): MariaDB's query cache keeps no statement that
        // reads the clock. A day that the year lacks (29 February) becomes the 28th, as
        // DATE_SUB makes it.
        if (by_year) return mysql_birth_compare("YEAR", at_least ? "<=" : ">", year, params);
        const int day = id_card::is_real_date(year, today.month, today.day) ? today.day : 28;
        return mysql_birth_compare("", at_least ? "<=" : ">", id_card::iso_text({year, today.month, day}), params);
    }
    // date() gives "YYYY-MM-DD", so comparing texts compares dates; the bound need not exist
    // (29 February of a common year still sorts between the 28th and 1 March).
    if (by_year) {
        params.push_back(fmt::format("{:04d}-01-01", year + 1));
        return birth + (at_least ? " < %s" : " >= %s");
    }
    params.push_back(fmt::format("{:04d}-{:02d}-{:02d}", year, today.month, today.day));
    return birth + (at_least ? " <= %s" : " > %s");
}

// Whether instr() finds exactly what LIKE '%text%' finds: SQLite's LIKE folds ASCII letters only
// and treats % and _ as wildcards; any other text is a plain substring, which instr() finds without
// LIKE's character-by-character matching.
bool instr_is_like(bool sqlite, const std::string& text) {
    if (!sqlite || !valid_utf8(text)) return false;
    for (const unsigned char c : text)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '%' || c == '_') return false;
    return true;
}

// How the search text is matched: a contains-match (as LIKE '%text%' gives it) on any of a set of
// columns, each term appending its parameter, so that the placeholders keep the order.
struct Matcher {
    const Filters& f;
    bool by_instr;
    db::Params& params;

    std::string any_of(std::initializer_list<const char*> columns) const {
        std::string out;
        for (const char* column : columns) {
            params.push_back(by_instr ? f.q : like_pattern(f.q));
            out += (out.empty() ? "" : " OR ") + (by_instr ? "instr(" + std::string(column) + ", %s) > 0"
                                                            : std::string(column) + " LIKE %s");
        }
        return out;
    }
    // Whole numbers only: a masked number must not be spelled out by repeated searches.
    std::string whole_numbers(const std::string& r) const {
        params.insert(params.end(), {f.q, id_card::normalize_id_card(f.q), f.q});
        return r + "id_card IN (%s,%s) OR " + r + "phone = %s";
    }
};

// A search text holding a character outside printable ASCII can only be contained in numbers
// that hold one too; those numbers are few, and the partial index below lists them.
bool has_wide_char(std::string_view text) {
    for (const unsigned char c : text)
        if (c < 0x20 || c > 0x7E) return true;
    return false;
}

// Written exactly as the partial index's condition, so that SQLite reads that index.
constexpr const char* kWideNumbers = "(id_card GLOB '*[^ -~]*' OR phone GLOB '*[^ -~]*')";

// The search text on the resident's own columns and on the household's head, house and group,
// for the walks (the households, houses and groups are joined as h, ho, g).
std::string search_term(const Filters& f, bool sqlite, db::Params& p) {
    // One term per statement: the order of the parameters is the order of the calls.
    const Matcher m{f, instr_is_like(sqlite, f.q), p};
    std::string term = "(" + m.any_of({"r.name"}) + " OR ";
    term += f.plain ? m.any_of({"r.id_card", "r.phone"}) : m.whole_numbers("r.");
    term += " OR " + m.any_of({"ho.address", "ho.room_no", "g.name", "h.head_name"});
    return term + ")";
}

// The ids of the residents the search text finds (deleted and departed ones included), as one
// UNION of sets that each table answers through its narrowest index: a resident's own columns
// are scanned once with nothing else to check, and the members of the households whose head,
// house or group matches are read household by household instead of testing every resident
// against the household set.
std::string search_ids_sql(const Filters& f, bool sqlite, db::Params& p) {
    // One term per statement: the order of the parameters is the order of the calls.
    const Matcher m{f, instr_is_like(sqlite, f.q), p};
    std::string sql = "SELECT id FROM residents WHERE " + m.any_of({"name"});
    if (!f.plain)
        sql += " OR " + m.whole_numbers("");
    else if (m.by_instr && has_wide_char(f.q))
        sql += std::string(" UNION SELECT id FROM residents WHERE ") + kWideNumbers + " AND (" + m.any_of({"id_card", "phone"}) + ")";
    else
        sql += " OR " + m.any_of({"id_card", "phone"});
    // The household set is made once (MySQL would otherwise test it anew for every resident);
    // houses and groups lead their joins, so that each is read once and only its matches look up
    // their households.
    sql += " UNION SELECT r2.id FROM (SELECT h2.id FROM houses ho2 CROSS JOIN households h2 ON h2.house_id = ho2.id WHERE ";
    sql += m.any_of({"ho2.address", "ho2.room_no"});
    sql += " UNION SELECT h2.id FROM village_groups g2 CROSS JOIN households h2 ON h2.group_id = g2.id WHERE ";
    sql += m.any_of({"g2.name"});
    sql += " UNION SELECT h2.id FROM households h2 WHERE ";
    sql += m.any_of({"h2.head_name"});
    return sql + ") hm CROSS JOIN residents r2 ON r2.household_id = hm.id";
}

Terms build_terms(const Filters& f, bool sqlite, Reach reach) {
    Terms t;
    // Without statistics SQLite reads residents through any index on deleted_at; the unary plus
    // lets it take a range of the birth-date index for an age bound, or the narrow search index
    // for a search text, instead of the table row by row.
    const bool plus = sqlite && reach == Reach::subquery && (f.age_min || f.age_max || !f.q.empty());
    t.add(plus ? "+r.deleted_at IS NULL" : "r.deleted_at IS NULL");
    if (f.life == kLiving) t.add("(r.life_status IS NULL OR r.life_status = %s)", {kLiving});
    else if (f.life) t.add("r.life_status = %s", {*f.life});
    // With reach by subquery the search text is the candidate set of select_residents().
    if (!f.q.empty() && reach == Reach::joined) {
        db::Params p;
        std::string term = search_term(f, sqlite, p);
        t.add(std::move(term), std::move(p));
    }
    if (!f.gender.empty()) t.add("r.gender = %s", {f.gender});
    if (!f.building.empty())
        t.add(reach == Reach::joined ? "ho.building LIKE %s"
                                     : "r.household_id IN (SELECT h2.id FROM households h2 JOIN houses ho2 "
                                       "ON ho2.id = h2.house_id WHERE ho2.building LIKE %s)",
              {like_pattern(f.building)});
    if (!f.relation.empty()) t.add("r.relation LIKE %s", {like_pattern(f.relation)});
    if (f.group == GroupFilter::one) t.add("h.group_id = %s", {f.group_id});
    if (f.group == GroupFilter::none) t.add("h.group_id IS NULL");
    if (f.special_table)
        t.add(std::string(reach == Reach::joined && sqlite ? "+r.id" : "r.id") + " IN (SELECT resident_id FROM " +
              f.special_table + ")");
    for (const bool at_least : {true, false}) {
        const auto& bound = at_least ? f.age_min : f.age_max;
        if (!bound) continue;
        db::Params p;
        std::string term = age_term(sqlite, f.age_by_year, at_least, *bound, reach == Reach::subquery, p);
        t.add(std::move(term), std::move(p));
    }
    if (!f.death_from.empty()) t.add("r.death_date >= %s", {f.death_from});
    if (!f.death_to.empty()) t.add("r.death_date <= %s", {f.death_to});
    return t;
}

bool needs_house(const Filters& f) { return !f.q.empty() || !f.building.empty(); }

// ---- the page ----

std::int64_t count_value(db::Connection& conn, const std::string& sql, const db::Params& params) {
    return json_int(conn.fetch_value(sql, params));
}

std::vector<std::int64_t> ids_of(const std::vector<db::Row>& rows) {
    std::vector<std::int64_t> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(json_int(row["id"]));
    return out;
}

// The residents the filters keep, as " FROM … WHERE …" with its parameters, for the count and
// the filter-then-sort plan. A search text starts from its candidate set; `households_first`
// reads one group's residents household by household (the count), else residents lead.
struct Selection {
    std::string sql;
    db::Params params;
};

Selection select_residents(const Filters& f, bool sqlite, bool households_first) {
    Selection out;
    std::string from;
    if (!f.q.empty()) {
        from = "(" + search_ids_sql(f, sqlite, out.params) + ") m CROSS JOIN residents r ON r.id = m.id";
        if (f.group != GroupFilter::any) from += " LEFT JOIN households h ON h.id = r.household_id";
    } else if (households_first && f.group == GroupFilter::one) {
        from = "households h CROSS JOIN residents r ON r.household_id = h.id";
    } else {
        from = f.group == GroupFilter::any ? "residents r" : "residents r LEFT JOIN households h ON h.id = r.household_id";
    }
    const Terms t = build_terms(f, sqlite, Reach::subquery);
    out.sql = " FROM " + from + t.where();
    out.params.insert(out.params.end(), t.params.begin(), t.params.end());
    return out;
}

std::int64_t count_all(db::Connection& conn, const Filters& f) {
    if (f.group == GroupFilter::any && !f.selective() && f.life != "去世") {
        // Everyone but the deleted (and, for the living, but those of another life status): SQLite
        // counts a whole table from its page headers, and the rows left out are few.
        std::string sql = "SELECT (SELECT COUNT(*) FROM residents) - (SELECT COUNT(*) FROM residents WHERE deleted_at IS NOT NULL)";
        if (f.life)
            sql += " - (SELECT COUNT(*) FROM residents WHERE deleted_at IS NULL AND life_status < %s)"
                   " - (SELECT COUNT(*) FROM residents WHERE deleted_at IS NULL AND life_status > %s)";
        return count_value(conn, sql, f.life ? db::Params{kLiving, kLiving} : db::Params{});
    }
    const Selection sel = select_residents(f, conn.is_sqlite(), true);
    return count_value(conn, "SELECT COUNT(*)" + sel.sql, sel.params);
}

// The ids of the matches, or nullopt when there are more than `max`.
std::optional<std::vector<std::int64_t>> few_matches(db::Connection& conn, const Filters& f, std::int64_t max) {
    Selection sel = select_residents(f, conn.is_sqlite(), false);
    sel.params.push_back(max + 1);
    auto ids = ids_of(conn.fetch_all("SELECT r.id" + sel.sql + " LIMIT %s", sel.params));
    if (static_cast<std::int64_t>(ids.size()) > max) return std::nullopt;
    return ids;
}

// A page of `ids` in list order.
std::vector<std::int64_t> sorted_page(db::Connection& conn, const std::vector<std::int64_t>& ids, std::int64_t limit,
                                      std::int64_t offset) {
    db::Params params(ids.begin(), ids.end());
    params.push_back(limit);
    params.push_back(offset);
    return ids_of(conn.fetch_all(std::string("SELECT r.id FROM residents r LEFT JOIN households h ON h.id = r.household_id "
                                             "LEFT JOIN village_groups g ON g.id = h.group_id WHERE r.id IN (") +
                                     placeholders(ids.size()) + ") ORDER BY (g.id IS NULL), " + group_rank_keys(conn.is_sqlite()) +
                                     ", COALESCE(h.household_no, ''), COALESCE(h.id, 0), " + kHeadFirst +
                                     ", r.id LIMIT %s OFFSET %s",
                                 params));
}

// One stretch of the order: the households of a set of equally ranked groups, or (no groups)
// everyone without a group.
struct Segment {
    std::vector<std::int64_t> group_ids;
};

std::string segment_sql(const Segment& seg, const Filters& f, const Terms& t, bool count) {
    std::string from, where = t.where();
    const std::string house = needs_house(f) ? " LEFT JOIN houses ho ON ho.id = h.house_id" : "";
    if (seg.group_ids.empty()) {
        from = "residents r LEFT JOIN households h ON h.id = r.household_id "
               "LEFT JOIN village_groups g ON g.id = h.group_id" + house;
        where += " AND g.id IS NULL";
    } else {
        from = "households h CROSS JOIN residents r ON r.household_id = h.id" + house +
               (f.q.empty() ? "" : " LEFT JOIN village_groups g ON g.id = h.group_id");
        std::string in;
        for (const auto id : seg.group_ids) {
            if (!in.empty()) in += ',';
            in += std::to_string(id);
        }
        where += seg.group_ids.size() == 1 ? " AND h.group_id = " + in : " AND h.group_id IN (" + in + ")";
    }
    if (count) return "SELECT COUNT(*) FROM " + from + where;
    return "SELECT r.id FROM " + from + where + " ORDER BY COALESCE(h.household_no, ''), " +
           (seg.group_ids.empty() ? "COALESCE(h.id, 0), " : "h.id, ") + kHeadFirst + ", r.id LIMIT %s OFFSET %s";
}

// The groups in list order, equally ranked ones together.
std::vector<Segment> group_segments(db::Connection& conn) {
    std::vector<Segment> out;
    Json last_rank;
    for (const auto& row : conn.fetch_all("SELECT g.id, DENSE_RANK() OVER (ORDER BY " + group_rank_keys(conn.is_sqlite()) +
                                          ") AS group_rank FROM village_groups g ORDER BY group_rank, g.id")) {
        if (out.empty() || row["group_rank"] != last_rank) out.emplace_back();
        out.back().group_ids.push_back(json_int(row["id"]));
        last_rank = row["group_rank"];
    }
    return out;
}

std::vector<Segment> walk_segments(db::Connection& conn, const Filters& f) {
    if (f.group == GroupFilter::none) return {Segment{}};
    std::vector<Segment> groups = group_segments(conn);
    if (f.group == GroupFilter::one) {
        // A group id that names no group still sorts with the ungrouped households.
        for (const auto& seg : groups)
            for (const auto id : seg.group_ids)
                if (id == f.group_id) return {Segment{{id}}};
        return {Segment{}};
    }
    groups.emplace_back();
    return groups;
}

// One group's residents in list order on MariaDB, which would sort every resident of the group
// for any page of it: its households are read in order through the (group, household number)
// index a chunk at a time, and each chunk's residents are put in order here (head first, then by
// id). The first `offset` rows are skipped (`offset` is lowered by what was skipped).
std::vector<std::int64_t> walked_group(db::Connection& conn, std::int64_t group_id, const Filters& f, const Terms& t,
                                       std::int64_t limit, std::int64_t& offset) {
    const std::string rows_sql = "SELECT r.id, r.household_id, " + std::string(kHeadFirst) +
                                 " AS head FROM households h CROSS JOIN residents r ON r.household_id = h.id" +
                                 (needs_house(f) ? " LEFT JOIN houses ho ON ho.id = h.house_id" : "") +
                                 (f.q.empty() ? "" : " LEFT JOIN village_groups g ON g.id = h.group_id") + t.where();
    std::vector<std::int64_t> ids;
    std::int64_t chunk = 128, read = 0;
    for (;;) {
        const auto households = ids_of(group_households_in_order(conn, " FROM households h WHERE h.group_id = %s",
                                                                 {group_id}, chunk, read));
        if (households.empty()) break;
        read += static_cast<std::int64_t>(households.size());
        std::map<std::int64_t, std::size_t> position;
        for (std::size_t i = 0; i < households.size(); ++i) position.emplace(households[i], i);
        db::Params params = t.params;
        params.insert(params.end(), households.begin(), households.end());
        // (household position, head first, id) of each resident, sorted.
        std::vector<std::tuple<std::size_t, std::int64_t, std::int64_t>> rows;
        for (const auto& row : conn.fetch_all(rows_sql + " AND h.id IN (" + placeholders(households.size()) + ")", params))
            rows.emplace_back(position.at(json_int(row["household_id"])), json_int(row["head"]), json_int(row["id"]));
        std::sort(rows.begin(), rows.end());
        const auto n = static_cast<std::int64_t>(rows.size());
        if (offset >= n) {
            offset -= n;
        } else {
            for (auto i = offset; i < n && static_cast<std::int64_t>(ids.size()) < limit; ++i)
                ids.push_back(std::get<2>(rows[static_cast<std::size_t>(i)]));
            offset = 0;
            if (static_cast<std::int64_t>(ids.size()) >= limit) break;
        }
        if (static_cast<std::int64_t>(households.size()) < chunk) break;
        chunk = std::min<std::int64_t>(chunk * 2, 2048);
    }
    return ids;
}

// The page read in order, segment by segment. Segments that end before the page starts are only
// counted (through the covering household index), not read.
std::vector<std::int64_t> walked_page(db::Connection& conn, const Filters& f, std::int64_t limit, std::int64_t offset) {
    const Terms t = build_terms(f, conn.is_sqlite(), Reach::joined);
    std::vector<std::int64_t> ids;
    for (const auto& seg : walk_segments(conn, f)) {
        if (offset > 0) {
            const std::int64_t n = count_value(conn, segment_sql(seg, f, t, true), t.params);
            if (offset >= n) {
                offset -= n;
                continue;
            }
        }
        // A filter that leaves a small share of each household is served better by one sort.
        if (!conn.is_sqlite() && seg.group_ids.size() == 1 && !f.selective()) {
            const auto got = walked_group(conn, seg.group_ids.front(), f, t, limit - static_cast<std::int64_t>(ids.size()), offset);
            ids.insert(ids.end(), got.begin(), got.end());
            if (static_cast<std::int64_t>(ids.size()) >= limit) break;
            offset = 0;
            continue;
        }
        db::Params params = t.params;
        params.push_back(limit - static_cast<std::int64_t>(ids.size()));
        params.push_back(offset);
        const auto got = ids_of(conn.fetch_all(segment_sql(seg, f, t, false), params));
        ids.insert(ids.end(), got.begin(), got.end());
        if (static_cast<std::int64_t>(ids.size()) >= limit) break;
        offset = 0;
    }
    return ids;
}

// ---- the place of one record ----

// How many residents the list puts before resident `id` under the filters, nullopt when the list
// does not hold it. The record's own place is read first (its group, household number, household,
// whether it heads it), tested against the filters as the walks test a row; then one count takes
// the residents of the groups ranked before its group and those of its rank (or, without a group,
// of the ungrouped) that sort before it, in the order's own terms.
std::optional<std::int64_t> residents_before(db::Connection& conn, const Filters& f, std::int64_t id) {
    const bool sqlite = conn.is_sqlite();
    const Terms joined = build_terms(f, sqlite, Reach::joined);
    db::Params params = joined.params;
    params.push_back(id);
    const auto key = conn.fetch_one(
        std::string("SELECT g.id AS group_id, COALESCE(h.household_no, '') AS no, COALESCE(h.id, 0) AS household, ") +
            kHeadFirst +
            " AS head FROM residents r LEFT JOIN households h ON h.id = r.household_id LEFT JOIN houses ho ON ho.id = "
            "h.house_id LEFT JOIN village_groups g ON g.id = h.group_id" +
            joined.where() + " AND r.id = %s",
        params);
    if (!key) return std::nullopt;

    // Within a stretch of the order: household number, household, head first, id.
    const std::string number = "COALESCE(h.household_no, '')", household = "COALESCE(h.id, 0)";
    const std::string within = "(" + number + " < %s OR (" + number + " = %s AND (" + household + " < %s OR (" + household +
                               " = %s AND (" + kHeadFirst + " < %s OR (" + kHeadFirst + " = %s AND r.id < %s))))))";
    const Json& k = *key;
    const db::Params within_params{k["no"], k["no"], k["household"], k["household"], k["head"], k["head"], id};
    const bool grouped = !k["group_id"].is_null();
    std::optional<SqlCondition> before;
    if (!grouped) {
        before = SqlCondition{"(g.id IS NOT NULL OR " + within + ")", within_params};
    } else {
        std::vector<std::vector<std::int64_t>> ranks;
        for (auto& seg : group_segments(conn)) ranks.push_back(std::move(seg.group_ids));
        before = before_in_group_order(ranks, json_int(k["group_id"]), within, within_params);
        if (!before) {
            // A group made after the record was read: the list is read in order instead.
            const auto ids = walked_page(conn, f, std::numeric_limits<std::int64_t>::max() / 2, 0);
            const auto at = std::find(ids.begin(), ids.end(), id);
            return at == ids.end() ? std::nullopt : std::optional(static_cast<std::int64_t>(at - ids.begin()));
        }
    }
    // The residents the filters keep, read as the count reads them (a search from its candidate
    // set), with the household and, where the order needs it, the group joined.
    db::Params count_params;
    std::string from;
    if (!f.q.empty()) {
        from = "(" + search_ids_sql(f, sqlite, count_params) + ") m CROSS JOIN residents r ON r.id = m.id "
               "LEFT JOIN households h ON h.id = r.household_id";
        if (!grouped) from += " LEFT JOIN village_groups g ON g.id = h.group_id";
    } else if (grouped) {
        from = "households h CROSS JOIN residents r ON r.household_id = h.id";
    } else {
        from = "residents r LEFT JOIN households h ON h.id = r.household_id LEFT JOIN village_groups g ON g.id = h.group_id";
    }
    const Terms t = build_terms(f, sqlite, Reach::subquery);
    count_params.insert(count_params.end(), t.params.begin(), t.params.end());
    count_params.insert(count_params.end(), before->params.begin(), before->params.end());
    return count_value(conn, "SELECT COUNT(*) FROM " + from + t.where() + " AND " + before->sql, count_params);
}

// ---- the rows ----

std::vector<db::Row> page_rows(db::Connection& conn, const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return {};
    const db::Params params(ids.begin(), ids.end());
    auto rows = conn.fetch_all(
        "SELECT r.*, h.head_name, h.household_no, h.group_id, COALESCE(h.is_vacant, 0) AS is_vacant, "
        "COALESCE(h.is_separated, 0) AS is_separated, ho.address AS house_address, "
        "COALESCE(ho.address, '') AS house_own_address, ho.room_no, ho.building, ho.unit, "
        "g.name AS group_name, g.code AS group_code, lh.household_no AS last_household_no, lh.head_name AS last_head_name "
        "FROM residents r LEFT JOIN households h ON h.id = r.household_id LEFT JOIN houses ho ON ho.id = h.house_id "
        "LEFT JOIN village_groups g ON g.id = h.group_id LEFT JOIN households lh ON lh.id = r.last_household_id "
        "WHERE r.id IN (" + placeholders(ids.size()) + ")",
        params);
    std::map<std::int64_t, db::Row> by_id;
    for (auto& row : rows) by_id.emplace(json_int(row["id"]), std::move(row));
    std::vector<db::Row> out;
    out.reserve(ids.size());
    for (const auto id : ids)
        if (auto it = by_id.find(id); it != by_id.end()) out.push_back(std::move(it->second));
    return out;
}

// Living, non-deleted members of each household of the page.
std::unordered_map<std::int64_t, std::int64_t> member_counts(db::Connection& conn, const std::vector<db::Row>& rows) {
    std::set<std::int64_t> households;
    for (const auto& row : rows)
        if (const auto hid = json_int(row["household_id"]); hid > 0) households.insert(hid);
    return living_member_counts(conn, db::Params(households.begin(), households.end()));
}

bool empty_value(const Json& v) { return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()); }

}  // namespace

void ensure_resident_list_indexes(db::Connection& conn) {
    struct Wanted {
        const char* table;
        const char* name;  // as the SQLite bootstrap names the schema's keys
        const char* mysql_name;
        const char* columns;
    };
    static constexpr Wanted kWanted[] = {
        {"residents", "residents_idx_living", "idx_living", "deleted_at, life_status"},
        // What the search text reads of a resident, so that a search passes the narrow index
        // instead of the table.
        {"residents", "residents_idx_search", "idx_search", "name, id_card, phone, household_id, deleted_at, life_status"},
        // With the relation, households without a living head are found from this index alone.
        {"residents", "residents_idx_household_living", "idx_household_living",
         "household_id, deleted_at, life_status, relation"},
        {"households", "households_idx_group_household_no", "idx_group_household_no", "group_id, household_no"},
    };
    // An index made by an older version with other columns is made again.
    const auto columns_of = [&](const std::string& sql, const db::Params& params, const char* column) {
        std::string out;
        for (const auto& row : conn.fetch_all(sql, params)) out += (out.empty() ? "" : ", ") + value_text(row[column]);
        return out;
    };
    if (conn.is_sqlite()) {
        for (const auto& w : kWanted) {
            const std::string now = columns_of("SELECT name FROM pragma_index_info(%s) ORDER BY seqno", {w.name}, "name");
            if (!now.empty() && now != w.columns) conn.execute(std::string("DROP INDEX ") + w.name);
            conn.execute(std::string("CREATE INDEX IF NOT EXISTS ") + w.name + " ON " + w.table + "(" + w.columns + ")");
        }
        // Households without a number and with an empty one sort alike; only an index on the
        // same expression lets the walk read them in that order.
        conn.execute("CREATE INDEX IF NOT EXISTS households_idx_group_household_no_order "
                     "ON households(group_id, COALESCE(household_no, ''))");
        // The age filter reads a range of this index instead of working out every birth date.
        // It leads with the birth date, so that no other query of residents takes it for
        // "deleted_at IS NULL" (and reads the table in birth-date order).
        conn.execute("CREATE INDEX IF NOT EXISTS residents_idx_filter_birth ON residents(" + filter_birth_sql(true, "") +
                     ", deleted_at, life_status)");
        // The numbers a search text with a character outside printable ASCII can be found in
        // (nearly none), so that such a search reads names only.
        conn.execute(std::string("CREATE INDEX IF NOT EXISTS residents_idx_wide_numbers ON residents(id_card, phone) WHERE ") +
                     kWideNumbers);
        return;
    }
    for (const auto& w : kWanted) {
        const std::string now =
            columns_of(std::string("SHOW INDEX FROM ") + w.table + " WHERE Key_name = %s", {w.mysql_name}, "Column_name");
        if (now == w.columns) continue;
        if (!now.empty()) conn.execute(std::string("DROP INDEX ") + w.mysql_name + " ON " + w.table);
        conn.execute(std::string("CREATE INDEX ") + w.mysql_name + " ON " + w.table + "(" + w.columns + ")");
    }
}

ResidentListQuery read_resident_list_query(const web::Request& rq) {
    ResidentListQuery q;
    q.q = rq.query_text("q");
    q.online = rq.query_bool("online", true);
    q.gender = rq.query_text("gender");
    q.building = rq.query_text("building");
    q.special = rq.query_text("special");
    q.relation = rq.query_text("relation");
    q.life_status = rq.query_text("life_status", "在世");
    q.group_id = rq.query_text("group_id");
    q.age_min = rq.query_text("age_min");
    q.age_max = rq.query_text("age_max");
    q.age_mode = rq.query_text("age_mode", "full");
    q.death_from = rq.query_text("death_from");
    q.death_to = rq.query_text("death_to");
    q.paging = read_paging(rq, 20, 5000);
    return q;
}

namespace {

// A limit of listed_ids that takes every match.
constexpr std::int64_t kWholeList = std::numeric_limits<std::int64_t>::max() / 2;

// The ids of `limit` matches from `offset` on, in list order, and the number of all matches.
std::vector<std::int64_t> listed_ids(db::Connection& conn, const Filters& f, std::int64_t sort_after_filter_max,
                                     std::int64_t limit, std::int64_t offset, std::int64_t& total) {
    const auto few = f.selective() ? few_matches(conn, f, sort_after_filter_max) : std::nullopt;
    if (few) {
        total = static_cast<std::int64_t>(few->size());
        return offset < total ? sorted_page(conn, *few, limit, offset) : std::vector<std::int64_t>{};
    }
    total = count_all(conn, f);
    return offset < total ? walked_page(conn, f, limit, offset) : std::vector<std::int64_t>{};
}

// The list items of `ids`, in that order.
std::vector<db::Row> listed_items(db::Connection& conn, const Services& s, bool online,
                                  const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return {};
    std::vector<db::Row> rows = page_rows(conn, ids);
    std::vector<Json> id_values(ids.begin(), ids.end());
    const auto tags = resident_tags_map(conn, id_values);
    const auto members = member_counts(conn, rows);
    const auto today = id_card::today_ymd();
    for (auto& row : rows) {
        const auto id = json_int(row["id"]);
        const auto hid = json_int(row["household_id"]);
        const auto tag = tags.find(id);
        const auto count = members.find(hid);
        row["member_count"] = hid > 0 && count != members.end() ? count->second : 0;
        row["special_tags"] = tag == tags.end() ? "" : tag->second;
        finish_resident_row(row, s, online, today);
        if (empty_value(row["life_status"])) row["life_status"] = kLiving;
    }
    return rows;
}

}  // namespace

Json list_residents(const Services& s, const Json& user, const ResidentListQuery& query) {
    const bool online = s.can_see_plain(user, query.online);
    const Filters f = read_filters(query, online);
    Paging paging = query.paging;
    std::int64_t total = 0;
    std::vector<db::Row> rows;
    {
        auto block = s.db();
        auto& conn = block.conn();
        if (paging.locate) paging.place_record(residents_before(conn, f, paging.locate));
        rows = listed_items(conn, s, online,
                            listed_ids(conn, f, query.sort_after_filter_max, paging.size, paging.offset(), total));
    }
    Json items = Json::array();
    for (auto& row : rows) items.push_back(std::move(row));
    Json out = Json::object();
    out["total"] = total;
    out["items"] = std::move(items);
    out["online"] = online;
    paging.tell(out);
    return out;
}

std::int64_t each_listed_resident(const Services& s, const Json& user, const ResidentListQuery& query,
                                  const std::function<void(const Json& item)>& sink) {
    // Rows are read a few hundred at a time: a village's whole register as items at once would
    // cost far more memory than the rows themselves.
    constexpr std::size_t kChunk = 500;
    const bool online = s.can_see_plain(user, query.online);
    const Filters f = read_filters(query, online);
    auto block = s.db();
    auto& conn = block.conn();
    std::int64_t total = 0;
    const std::vector<std::int64_t> ids = listed_ids(conn, f, query.sort_after_filter_max, kWholeList, 0, total);
    for (std::size_t at = 0; at < ids.size(); at += kChunk) {
        const std::vector<std::int64_t> chunk(ids.begin() + static_cast<std::ptrdiff_t>(at),
                                              ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + kChunk)));
        for (const auto& item : listed_items(conn, s, online, chunk)) sink(item);
    }
    return static_cast<std::int64_t>(ids.size());
}

}  // namespace vamor::api
