#include "api/households_residents/population_stats.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/households_residents/living_members.hpp"
#include "api/households_residents/special_lists.hpp"
#include "api/report_dates.hpp"
#include "api/soft_read.hpp"
#include "common/id_card.hpp"

namespace vamor::api {
namespace {

// Every key of the answer, in its order, before the per-list counts; party_branches is a list.
constexpr const char* kCountKeys[] = {
    "houses", "households", "residents", "male", "female", "gender_unknown",
    "age_0_17", "age_18_35", "age_36_59", "age_60_plus", "age_unknown",
    "elderly_60", "elderly_70", "elderly_80", "elderly_90", "elderly_100",
    "deceased", "deceased_year", "deceased_month", "vacant_households", "separated_households",
    "visits_month", "visits_year", "visits_total", "disputes_open", "disputes_done", "disputes_total",
    "party_full", "party_probation", "party_activist", "party_branches",
    "veterans_retired", "veterans_active", "youfu_objects"};

// The plain values are tried first: the same class, without trimming nearly every row.
constexpr const char* kGenderClass =
    "CASE WHEN gender='男' THEN 1 WHEN gender='女' THEN 2"
    " WHEN TRIM(gender)='男' THEN 1 WHEN TRIM(gender)='女' THEN 2 ELSE 0 END";

// The three party-status sets, shared by the member counts and the branch list.
constexpr const char* kPartyFull = "party_status IN ('正式党员','正式')";
constexpr const char* kPartyProbation = "party_status IN ('预备党员','预备')";
constexpr const char* kPartyActivist = "party_status IN ('入党积极分子','积极分子','极积分子','发展对象')";

using Today = ReportDates;

using Keys = std::vector<const char*>;

// Copies the named columns of one aggregate row (sums over no rows are null: 0).
void take(Json& out, const db::Row& row, const Keys& keys) {
    for (const char* key : keys) out[key] = json_int(row.value(key, Json()));
}

// Runs one aggregate query and copies the named columns of its row.
void take(db::Connection& conn, Json& out, const std::string& sql, const db::Params& params, const Keys& keys) {
    const auto row = conn.fetch_one(sql, params);
    take(out, row ? *row : db::Row::object(), keys);
}

// The same for a table owned by another feature: false, with the counts left as they were, when
// it cannot be read.
bool take_softly(db::Connection& conn, Json& out, const std::string& sql, const db::Params& params, const Keys& keys) {
    return softly(conn, [&] { take(conn, out, sql, params, keys); });
}

// The living residents' counts and the condition each one sums over the rows of (age, g).
constexpr std::pair<const char*, const char*> kLivingSums[] = {
    {"male", "g=1"},
    {"female", "g=2"},
    {"gender_unknown", "g=0"},
    {"age_0_17", "age<18"},
    {"age_18_35", "age>=18 AND age<36"},
    {"age_36_59", "age>=36 AND age<60"},
    {"age_60_plus", "age>=60"},
    {"age_unknown", "age IS NULL"},
    {"elderly_60", "age>=60"},
    {"elderly_70", "age>=70"},
    {"elderly_80", "age>=80"},
    {"elderly_90", "age>=90"},
    {"elderly_100", "age>=100"},
};

// The statistics birth date on SQLite: the stored birth date when not blank, else characters 7-14
// of an 18-character number or "19" + characters 7-12 of a 15-character one, each read by date().
// An index holds this very expression, so the age bands are counted as ranges of it.
constexpr const char* kSqliteBirth =
    "CASE WHEN birth_date IS NOT NULL AND TRIM(birth_date)<>'' THEN date(birth_date)"
    " WHEN LENGTH(id_card)=18 THEN date(substr(id_card,7,4)||'-'||substr(id_card,11,2)||'-'||substr(id_card,13,2))"
    " WHEN LENGTH(id_card)=15 THEN date('19'||substr(id_card,7,2)||'-'||substr(id_card,9,2)||'-'||substr(id_card,11,2))"
    " END";

// Statistics age by backend. SQLite: full years from the YYYYMMDD difference of the birth date
// above (its truncating division only moves the negative age of a future birth date towards 0,
// within the same band). MySQL: the stored date, else the same characters read with STR_TO_DATE.
std::string statistics_age(bool sqlite, db::Params& params, const Today& today) {
    if (sqlite) {
        params.push_back(today.ymd.year * 10000 + today.ymd.month * 100 + today.ymd.day);
        return fmt::format("(%s - CAST(replace({},'-','') AS INTEGER)) / 10000", kSqliteBirth);
    }
    // STR_TO_DATE is only given digits it reads without a warning here (months 01-12, days
    // 01-31; on others it gives NULL): MariaDB's query cache keeps no statement that raised one.
    const char* digits = "^[0-9]{4}(0[1-9]|1[0-2])(0[1-9]|[12][0-9]|3[01])$";
    params.insert(params.end(), {digits, "%Y%m%d", digits, "%Y%m%d", today.date});
    return "TIMESTAMPDIFF(YEAR, CASE WHEN birth_date IS NOT NULL THEN birth_date"
           " WHEN CHAR_LENGTH(id_card)=18 AND SUBSTRING(id_card,7,8) REGEXP %s THEN STR_TO_DATE(SUBSTRING(id_card,7,8), %s)"
           " WHEN CHAR_LENGTH(id_card)=15 AND CONCAT('19', SUBSTRING(id_card,7,6)) REGEXP %s"
           " THEN STR_TO_DATE(CONCAT('19', SUBSTRING(id_card,7,6)), %s) END, %s)";
}

// One pass over the living residents: each row's age and gender class are computed once in the
// inner select and summed into every count outside it. Both engines would otherwise inline the
// inner select into each sum (one age computation per count): on SQLite LIMIT -1 keeps it a
// single pass; MariaDB merges even that, so there the inner select counts the rows of each
// (age, gender class), a few hundred, and the sums add up those counts.
std::string living_pass_sql(bool sqlite, const std::string& age) {
    const char* one = sqlite ? "1" : "n";
    std::string sql = sqlite ? "SELECT COUNT(*) AS residents" : "SELECT SUM(n) AS residents";
    for (const auto& [key, condition] : kLivingSums)
        sql += fmt::format(", SUM(CASE WHEN {} THEN {} ELSE 0 END) AS {}", condition, one, key);
    sql += " FROM (SELECT " + age + " AS age, " + kGenderClass + " AS g";
    if (sqlite) return sql + " FROM residents WHERE " + kLivingResident + " LIMIT -1) living";
    return sql + ", COUNT(*) AS n FROM residents WHERE " + kLivingResident + " GROUP BY age, g) living";
}

// A schema step. MariaDB reads the pass over the living residents from this index alone instead
// of looking up every row through the narrow living index. SQLite counts each age band as a range
// of an index on the statistics birth date, reading no row and working out no date: the index
// holds the columns the date is read from, without which SQLite would look up every row. Without
// them the pass is slower, not different.
void ensure_living_pass_index(db::Connection& conn) {
    if (conn.is_sqlite()) {
        conn.execute("DROP INDEX IF EXISTS residents_idx_stats_birth");  // the same without those columns
        conn.execute(fmt::format("CREATE INDEX IF NOT EXISTS residents_idx_stats_birth_covering"
                                 " ON residents(({}), deleted_at, life_status, gender, birth_date, id_card)",
                                 kSqliteBirth));
        return;
    }
    if (conn.fetch_all("SHOW INDEX FROM residents WHERE Key_name = %s", {"idx_living_pass"}).empty())
        conn.execute("CREATE INDEX idx_living_pass ON residents(deleted_at, life_status, birth_date, gender, id_card)");
}

// The band edges in years and the counts each band adds to, youngest first: a living resident is
// at least N years old exactly when born on or before this date N years ago.
struct AgeBand {
    int from_years;  // the band holds ages from this; the next band's start ends it
    std::vector<const char*> keys;
};
const AgeBand kAgeBands[] = {
    {0, {"age_0_17"}},
    {18, {"age_18_35"}},
    {36, {"age_36_59"}},
    {60, {"age_60_plus", "elderly_60"}},
    {70, {"age_60_plus", "elderly_60", "elderly_70"}},
    {80, {"age_60_plus", "elderly_60", "elderly_70", "elderly_80"}},
    {90, {"age_60_plus", "elderly_60", "elderly_70", "elderly_80", "elderly_90"}},
    {100, {"age_60_plus", "elderly_60", "elderly_70", "elderly_80", "elderly_90", "elderly_100"}},
};

// SQLite: one range count per band (and one for the unknown birth dates) over the birth-date
// index, each with its genders; every living resident falls in exactly one of them.
void count_living_by_birth_ranges(db::Connection& conn, Json& out, const Today& today) {
    const std::string from = fmt::format(
        " COUNT(*) AS n, SUM(CASE WHEN {0}=1 THEN 1 ELSE 0 END) AS male, SUM(CASE WHEN {0}=2 THEN 1 ELSE 0 END) AS female"
        " FROM residents INDEXED BY residents_idx_stats_birth_covering WHERE {1} AND ",
        kGenderClass, kLivingResident);
    const auto born_before = [&](int years) {
        return id_card::iso_text({today.ymd.year - years, today.ymd.month, today.ymd.day});
    };
    std::string sql = fmt::format("SELECT -1 AS band,{}({}) IS NULL", from, kSqliteBirth);
    db::Params params;
    const int bands = static_cast<int>(std::size(kAgeBands));
    for (int b = 0; b < bands; ++b) {
        sql += fmt::format(" UNION ALL SELECT {} AS band,{}1=1", b, from);
        if (b + 1 < bands) {  // younger than the next band's start: born after that date
            sql += fmt::format(" AND ({})>%s", kSqliteBirth);
            params.push_back(born_before(kAgeBands[b + 1].from_years));
        }
        if (b > 0) {  // at least this band's start: born on or before that date
            sql += fmt::format(" AND ({})<=%s", kSqliteBirth);
            params.push_back(born_before(kAgeBands[b].from_years));
        }
    }
    std::int64_t residents = 0, male = 0, female = 0;
    for (const auto& row : conn.fetch_all(sql, params)) {
        const std::int64_t n = json_int(row["n"]);
        residents += n;
        male += json_int(row["male"]);
        female += json_int(row["female"]);
        const std::int64_t band = json_int(row["band"]);
        if (band < 0) {
            out["age_unknown"] = n;
            continue;
        }
        for (const char* key : kAgeBands[band].keys) out[key] = json_int(out[key]) + n;
    }
    out["residents"] = residents;
    out["male"] = male;
    out["female"] = female;
    out["gender_unknown"] = residents - male - female;
}

// residents, the genders, the age bands and the elderly. When the age cannot be computed, the same
// pass without it counts the rest and every age is unknown.
void count_living(db::Connection& conn, Json& out, const Today& today) {
    Keys keys{"residents"};
    for (const auto& sum : kLivingSums) keys.push_back(sum.first);
    if (conn.is_sqlite() && softly(conn, [&] { count_living_by_birth_ranges(conn, out, today); })) return;
    for (const char* key : keys) out[key] = 0;  // a range pass that failed part way counts nothing
    db::Params params;
    const std::string aged = living_pass_sql(conn.is_sqlite(), statistics_age(conn.is_sqlite(), params, today));
    if (!take_softly(conn, out, aged, params, keys)) take(conn, out, living_pass_sql(conn.is_sqlite(), "NULL"), {}, keys);
}

void count_register(db::Connection& conn, Json& out, const Today& today) {
    out["houses"] = json_int(conn.fetch_value("SELECT COUNT(*) FROM houses"));
    take(conn, out,
         "SELECT COUNT(*) AS households,"
         " SUM(CASE WHEN COALESCE(is_vacant,0)=1 THEN 1 ELSE 0 END) AS vacant_households,"
         " SUM(CASE WHEN COALESCE(is_separated,0)=1 THEN 1 ELSE 0 END) AS separated_households"
         " FROM households WHERE deleted_at IS NULL",
         {}, {"households", "vacant_households", "separated_households"});
    count_living(conn, out, today);
    take(conn, out,
         "SELECT COUNT(*) AS deceased, SUM(CASE WHEN death_date>=%s THEN 1 ELSE 0 END) AS deceased_year,"
         " SUM(CASE WHEN death_date>=%s THEN 1 ELSE 0 END) AS deceased_month"
         " FROM residents WHERE deleted_at IS NULL AND life_status='去世'",
         {today.year_start, today.month_start}, {"deceased", "deceased_year", "deceased_month"});
}

void count_visits_and_disputes(db::Connection& conn, Json& out, const Today& today) {
    take_softly(conn, out,
                "SELECT SUM(CASE WHEN visit_date>=%s THEN 1 ELSE 0 END) AS visits_month,"
                " SUM(CASE WHEN visit_date>=%s THEN 1 ELSE 0 END) AS visits_year, COUNT(*) AS visits_total"
                " FROM visit_records",
                {today.month_start, today.year_start}, {"visits_month", "visits_year", "visits_total"});
    take_softly(conn, out,
                "SELECT SUM(CASE WHEN status IN ('待处理','处理中') THEN 1 ELSE 0 END) AS disputes_open,"
                " SUM(CASE WHEN status IN ('已办结','已调解','办结') THEN 1 ELSE 0 END) AS disputes_done,"
                " COUNT(*) AS disputes_total FROM disputes",
                {}, {"disputes_open", "disputes_done", "disputes_total"});
}

// One count per registered special list, each table on its own so that one missing table costs
// only its own figure. Table names come from the registry, never from the request.
void count_special_lists(db::Connection& conn, Json& out) {
    for (const auto& kind : SPECIAL.all()) {
        out[kind->kind] = 0;
        softly(conn, [&] { out[kind->kind] = json_int(conn.fetch_value("SELECT COUNT(*) FROM " + kind->table)); });
    }
}

void count_party(db::Connection& conn, Json& out) {
    take_softly(conn, out,
                fmt::format("SELECT SUM(CASE WHEN {} THEN 1 ELSE 0 END) AS party_full,"
                            " SUM(CASE WHEN {} THEN 1 ELSE 0 END) AS party_probation,"
                            " SUM(CASE WHEN {} THEN 1 ELSE 0 END) AS party_activist FROM party_members",
                            kPartyFull, kPartyProbation, kPartyActivist),
                {}, {"party_full", "party_probation", "party_activist"});
    softly(conn, [&] {
        Json branches = Json::array();
        for (const auto& row : conn.fetch_all(fmt::format(
                 "SELECT b.id, b.name, COUNT(m.id) AS member_count,"
                 " SUM(CASE WHEN m.{} THEN 1 ELSE 0 END) AS full_count,"
                 " SUM(CASE WHEN m.{} THEN 1 ELSE 0 END) AS probation_count,"
                 " SUM(CASE WHEN m.{} THEN 1 ELSE 0 END) AS activist_count"
                 " FROM party_branches b LEFT JOIN party_members m ON m.party_branch_id=b.id"
                 " GROUP BY b.id, b.name, b.sort_order ORDER BY b.sort_order, b.id",
                 kPartyFull, kPartyProbation, kPartyActivist))) {
            Json branch = {{"id", row["id"]}, {"name", row["name"]}};
            take(branch, row, {"member_count", "full_count", "probation_count", "activist_count"});
            branches.push_back(std::move(branch));
        }
        out["party_branches"] = std::move(branches);
    });
}

void count_veterans(db::Connection& conn, Json& out, const Today& today) {
    constexpr const char* kActive = "TRIM(COALESCE(service_status,'')) IN ('现役','现役军人')";
    if (!take_softly(conn, out,
                     fmt::format("SELECT SUM(CASE WHEN {0} THEN 0 ELSE 1 END) AS veterans_retired,"
                                 " SUM(CASE WHEN {0} THEN 1 ELSE 0 END) AS veterans_active FROM veterans",
                                 kActive),
                     {}, {"veterans_retired", "veterans_active"}))
        out["veterans_retired"] = out.value("veterans", Json(0));
    softly(conn, [&] {
        std::int64_t youfu = 0;
        for (const auto& row : conn.fetch_all("SELECT v.service_status, r.birth_date, r.id_card FROM veterans v"
                                              " JOIN residents r ON r.id=v.resident_id"))
            if (is_youfu_veteran(row["service_status"], row["birth_date"], row["id_card"], today.ymd)) ++youfu;
        out["youfu_objects"] = youfu;
    });
}

Json population_stats(const Services& s) {
    const Today today = report_dates_now();
    Json out = Json::object();
    for (const char* key : kCountKeys) out[key] = 0;
    out["party_branches"] = Json::array();
    auto block = s.db();
    auto& conn = block.conn();
    count_register(conn, out, today);
    count_visits_and_disputes(conn, out, today);
    count_special_lists(conn, out);
    count_party(conn, out);
    count_veterans(conn, out, today);
    return out;
}

}  // namespace

void register_stats(App& app, const Services& s) {
    s.add_schema_step("living_pass_index", ensure_living_pass_index);
    app.get("/api/stats", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        return population_stats(s);
    });
}

}  // namespace vamor::api
