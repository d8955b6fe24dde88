/*
 * Builds one JSON object from a run of counting queries over a single connection. analytics_screen
 * reads the living figures first and hands their total to totals, so the headline count and the
 * age and gender groups come from the same read. The helpers defined here work from the dates
 * passed in and never ask for the current time, so a request has one idea of today. No transaction
 * is begun here, so how well the sections agree while others write depends on the caller's
 * connection.
 */
#include "api/village_affairs/analytics_screen.hpp"

#include <algorithm>
#include <map>

#include "api/households_residents/living_members.hpp"
#include "api/services.hpp"
#include "api/village_affairs/grid_stats.hpp"
#include "api/village_affairs/statistics_figures.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// Applied only after building_top has merged and sorted its groups. screen_grids has a local
// constant of the same name, which hides this one there.
constexpr std::size_t kBuildings = 12;

// `living` comes from the caller instead of being counted again, so it matches the age groups.
// visits_month has a lower bound only: a visit dated in a later month counts here, but not in the
// current month of trends.
Json totals(db::Connection& conn, const ReportDates& d, std::int64_t living) {
    return Json{
        {"houses", json_int(conn.fetch_value("SELECT COUNT(*) FROM houses"))},
        {"households", json_int(conn.fetch_value("SELECT COUNT(*) FROM households WHERE deleted_at IS NULL"))},
        {"living", living},
        {"deceased", deceased_count(conn)},
        {"grids", json_int(conn.fetch_value("SELECT COUNT(*) FROM grids"))},
        {"visits_month",
         json_int(conn.fetch_value("SELECT COUNT(*) FROM visit_records WHERE visit_date>=%s", {d.month_start}))},
        {"disputes_open",
         json_int(conn.fetch_value("SELECT COUNT(*) FROM disputes WHERE status IN ('待处理','处理中')"))},
    };
}

// The first day of the month `back` months before the month of `today`, as YYYY-MM-01.
std::string month_start_before(const id_card::Ymd& today, int back) {
    // Counting months from year 0 lets the division handle year ends. For February 2024 and back
    // 5: 2024 * 12 + 1 - 5 = 24284, which gives year 2023, remainder 8, so 2023-09-01. A back of
    // -1 gives the following month: December 2024 becomes 24300, so 2025-01-01.
    const int months = today.year * 12 + (today.month - 1) - back;
    return id_card::iso_text({months / 12, months % 12 + 1, 1});
}

// The current month and the five before it, oldest first; each count over [start, next start).
Json trends(db::Connection& conn, const id_card::Ymd& today) {
    Json out = Json::array();
    for (int back = 5; back >= 0; --back) {
        // The end of one month is the start of the next, so a row falls in exactly one month, and
        // a time late on the last day still counts without knowing how long the month is.
        const std::string start = month_start_before(today, back), end = month_start_before(today, back - 1);
        const db::Params range{start, end};
        // The decease figure counts change rows by when they were written, not residents by death
        // date, so it can differ from the dashboard's count of deaths.
        out.push_back(Json{
            {"month", start.substr(0, 7)},
            {"new_residents", json_int(conn.fetch_value("SELECT COUNT(*) FROM residents WHERE deleted_at IS NULL"
                                                        " AND created_at>=%s AND created_at<%s",
                                                        range))},
            {"visits", json_int(conn.fetch_value(
                           "SELECT COUNT(*) FROM visit_records WHERE visit_date>=%s AND visit_date<%s", range))},
            {"decease", json_int(conn.fetch_value("SELECT COUNT(*) FROM change_logs WHERE action='decease'"
                                                  " AND entity_type='resident' AND created_at>=%s AND created_at<%s",
                                                  range))},
        });
    }
    return out;
}

// Living residents by the trimmed building of their current household's house (未填 without one),
// the twelve largest groups first.
Json building_top(db::Connection& conn) {
    std::map<std::string, std::int64_t> counts;
    // Counted per household first, from the index that holds a resident's household and life
    // status, so that only households are joined.
    const std::string per_household =
        std::string("SELECT household_id, COUNT(*) AS n FROM residents") +
        (conn.is_sqlite() ? " INDEXED BY residents_idx_household_living" : "") + " WHERE " + kLivingResident +
        " GROUP BY household_id";
    // The deleted_at test stands in the join condition, not in a WHERE: residents of a deleted
    // household, or of none, stay in the result with a NULL building instead of dropping out of
    // the sum.
    for (const auto& row : conn.fetch_all("SELECT TRIM(ho.building) AS building, SUM(r.n) AS n FROM (" + per_household +
                                          ") r LEFT JOIN households h ON h.id=r.household_id AND h.deleted_at IS NULL"
                                          " LEFT JOIN houses ho ON ho.id=h.house_id GROUP BY TRIM(ho.building)")) {
        // NULL and blank buildings can arrive as separate rows, so the counts are added up by
        // label: 7 under NULL and 3 under an empty text make 未填 10.
        std::string building = trim(value_text(row["building"]));
        counts[building.empty() ? "未填" : building] += json_int(row["n"]);
    }
    std::vector<std::pair<std::string, std::int64_t>> ranked(counts.begin(), counts.end());
    // The map yields its labels in ascending order and the stable sort keeps that order among
    // equal counts, so ties do not change places between requests.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    Json out = Json::array();
    for (std::size_t i = 0; i < ranked.size() && i < kBuildings; ++i)
        out.push_back(Json{{"label", ranked[i].first}, {"count", ranked[i].second}});
    return out;
}

// Per grid: only its grid_buildings rows count; current households, households visited this month
// (deleted ones too, so the rate can pass 100) and open disputes of its buildings.
Json screen_grids(db::Connection& conn, const std::string& month_start) {
    // DISTINCT keeps a building entered twice for one grid from doubling its figures, which
    // matters most for the plain COUNT(*) of disputes below.
    static constexpr const char* kBuildings =
        "SELECT DISTINCT grid_id, building FROM grid_buildings WHERE LENGTH(building)>0";
    const auto households = households_by_grid(conn, kBuildings, " WHERE h.deleted_at IS NULL");  // each once per grid
    // A household visited three times this month counts once. CROSS JOIN makes SQLite read
    // visit_records before households; to MySQL it is an ordinary inner join.
    const auto visited = figures_by_grid(conn, kBuildings, "COUNT(DISTINCT h.id) AS n",
                                         "visit_records v CROSS JOIN households h ON h.id=v.household_id",
                                         " WHERE v.visit_date>=%s", {month_start});
    const auto open = figures_by_grid(conn, kBuildings, "COUNT(*) AS n",
                                      "disputes d CROSS JOIN households h ON h.id=d.household_id",
                                      " WHERE d.status IN ('待处理','处理中')");
    Json out = Json::array();
    for (const auto& g : conn.fetch_all("SELECT id, name FROM grids ORDER BY id")) {
        const std::int64_t id = json_int(g["id"]), n = grid_figure(households, id, "n");
        out.push_back(Json{{"id", g["id"]},
                           {"name", g["name"]},
                           {"households", n},
                           {"visit_rate", visit_rate(grid_figure(visited, id, "n"), n)},
                           {"disputes_open", grid_figure(open, id, "n")}});
    }
    return out;
}

}  // namespace

Json analytics_screen(db::Connection& conn, const ReportDates& today, const std::string& refreshed_at) {
    // Not const, because the bands and genders are moved out below; nothing may read those two
    // from `living` afterwards.
    LivingFigures living = living_figures(conn, today.ymd, AgeRule::not_below_zero);
    Json out = Json::object();
    out["as_of"] = today.date;
    out["refreshed_at"] = refreshed_at;
    out["totals"] = totals(conn, today, living.living);
    out["age_groups"] = std::move(living.bands);
    out["gender"] = std::move(living.genders);
    Json specials = Json::array();
    for (const auto& s : special_counts(conn)) specials.push_back(Json{{"label", s.label}, {"count", s.count}});
    out["specials"] = std::move(specials);
    out["trends"] = trends(conn, today.ymd);
    out["building_top"] = building_top(conn);
    out["grid_heat"] = screen_grids(conn, today.month_start);
    Json disputes = Json::array();
    for (const auto& row : dispute_states(conn)) {
        const std::string status = value_text(row["status"]);
        disputes.push_back(Json{{"label", status.empty() ? "未知" : status}, {"count", json_int(row["n"])}});
    }
    out["disputes"] = std::move(disputes);
    return out;
}

}  // namespace vamor::api
