/*
 * Answers the dashboard request with one JSON object of totals, deaths, this month's changes and
 * figures per group and per grid. The route handler checks the user, opens a database block and
 * runs dashboard on its connection. dashboard takes the report dates once and passes them to each
 * helper that needs a period, so a request that runs over midnight keeps one set of bounds.
 * Figures shown in more than one place, such as the month's deaths and the living total, are read
 * once and handed on. Registering the route also adds the schema step for the figure indexes.
 */
#include "api/village_affairs/dashboard.hpp"

#include "api/village_affairs/figure_indexes.hpp"
#include "api/village_affairs/grid_stats.hpp"
#include "api/village_affairs/statistics_figures.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// Deaths since `start`: by the death date up to today, and a death registered without a date by
// the day its change row was written (each person once).
std::int64_t count_decease(db::Connection& conn, const std::string& start, const std::string& today) {
    // Both ends are included, so a death dated today counts and one dated in the future does not.
    const auto dated = json_int(conn.fetch_value(
        "SELECT COUNT(*) FROM residents WHERE deleted_at IS NULL AND life_status='去世'"
        " AND death_date IS NOT NULL AND death_date>=%s AND death_date<=%s",
        {start, today}));
    // The join yields a row for each decease entry of a resident, hence DISTINCT: two entries
    // since `start` still make one death.
    const auto undated = json_int(conn.fetch_value(
        "SELECT COUNT(DISTINCT r.id) FROM residents r JOIN change_logs c ON c.entity_id=r.id"
        " AND c.entity_type='resident' AND c.action='decease' WHERE r.deleted_at IS NULL AND r.life_status='去世'"
        " AND r.death_date IS NULL AND c.created_at>=%s",
        {start}));
    // The first query needs a death date and the second needs it missing, so nobody is in both.
    // Three dated deaths and one undated make 4.
    return dated + undated;
}

// `decease` is passed in so that this section and the month figure under "death" show the same
// number.
Json month_changes(db::Connection& conn, const ReportDates& d, std::int64_t decease) {
    // An aggregate without GROUP BY returns one row even when nothing matches, which is why
    // `moves` is dereferenced below without a test. In that case both sums are NULL, not 0.
    const auto moves = conn.fetch_one(
        "SELECT SUM(CASE WHEN action='move_in' THEN 1 ELSE 0 END) AS move_in,"
        " SUM(CASE WHEN action='move_out' THEN 1 ELSE 0 END) AS move_out FROM change_logs"
        " WHERE entity_type='resident' AND action IN ('move_in','move_out') AND created_at>=%s",
        {d.month_start});
    // A resident without a life status counts as living here. new_households has no deleted_at
    // test, so households deleted since their entry stay in the count.
    return Json{
        {"new_residents",
         // soft-deleted rows count too: counted apart, so that both halves read the entry-date index
         json_int(conn.fetch_value("SELECT (SELECT COUNT(*) FROM residents WHERE deleted_at IS NULL AND created_at>=%s"
                                   " AND (life_status IS NULL OR life_status='在世')) + (SELECT COUNT(*) FROM residents"
                                   " WHERE deleted_at IS NOT NULL AND created_at>=%s"
                                   " AND (life_status IS NULL OR life_status='在世'))",
                                   {d.month_start, d.month_start}))},
        {"new_households", json_int(conn.fetch_value("SELECT COUNT(*) FROM households WHERE created_at>=%s",
                                                     {d.month_start}))},
        {"move_in", json_int((*moves)["move_in"])},
        {"move_out", json_int((*moves)["move_out"])},
        {"decease", decease},
        {"visits", json_int(conn.fetch_value("SELECT COUNT(*) FROM visit_records WHERE visit_date>=%s",
                                             {d.month_start}))},
    };
}

Json specials_with_ratio(db::Connection& conn, std::int64_t living) {
    Json out = Json::array();
    for (const auto& s : special_counts(conn)) {
        // A percentage of the living residents to one decimal: 2 of 3 gives 66.7. With nobody
        // living the ratio is 0, which avoids dividing by zero.
        const double ratio =
            living == 0 ? 0.0 : round_half_even(static_cast<double>(s.count) * 100.0 / static_cast<double>(living), 1);
        out.push_back(Json{{"label", s.label}, {"count", s.count}, {"ratio", ratio}});
    }
    return out;
}

// Null and empty statuses are counted together under 未知.
Json dispute_counts(db::Connection& conn) {
    Json out = Json::object();
    for (const auto& row : dispute_states(conn)) {
        std::string status = value_text(row["status"]);
        if (status.empty()) status = "未知";
        // Adds to what the label already holds, so a NULL row of 2 and an empty one of 3 give 未知 5
        // instead of the later replacing the earlier.
        out[status] = json_int(out.value(status, Json(0))) + json_int(row["n"]);
    }
    return out;
}

// Every grid in id order with its statistics, in the order the dashboard shows them.
Json grid_heat(db::Connection& conn, const std::string& month_start) {
    // These names are both the keys looked up in a grid's statistics and the keys sent out, so a
    // name added here must be one that every_grid_stats fills in.
    static constexpr const char* kShown[] = {"households",   "visited_households", "visit_rate",
                                             "visits_month", "disputes_open",      "disputes_total"};
    const auto stats = every_grid_stats(conn, month_start);
    Json out = Json::array();
    for (const auto& g : conn.fetch_all("SELECT id, name FROM grids ORDER BY id")) {
        const auto it = stats.find(json_int(g["id"]));
        if (it == stats.end()) continue;  // made after the figures were read
        Json item{{"id", g["id"]}, {"name", g["name"]}};
        for (const char* key : kShown) item[key] = it->second[key];
        out.push_back(std::move(item));
    }
    return out;
}

// The living total is also the base of the ratios in "specials". The deaths of the month and year
// go by date, while "total" is the overall count of deceased.
Json dashboard(db::Connection& conn) {
    const ReportDates d = report_dates_now();
    const LivingFigures living = living_figures(conn, d.ymd, AgeRule::person_age);
    const std::int64_t deceased = deceased_count(conn);
    const std::int64_t month_deaths = count_decease(conn, d.month_start, d.date);
    Json out = Json::object();
    out["as_of"] = d.date;
    out["month_start"] = d.month_start;
    out["year_start"] = d.year_start;
    out["totals"] = Json{
        {"houses", json_int(conn.fetch_value("SELECT COUNT(*) FROM houses"))},
        {"households", json_int(conn.fetch_value("SELECT COUNT(*) FROM households WHERE deleted_at IS NULL"))},
        {"residents", living.living},
        {"deceased", deceased},
        {"grids", json_int(conn.fetch_value("SELECT COUNT(*) FROM grids"))},
    };
    out["death"] = Json{{"month", month_deaths}, {"year", count_decease(conn, d.year_start, d.date)}, {"total", deceased}};
    out["month"] = month_changes(conn, d, month_deaths);
    out["age_groups"] = living.bands;
    out["elderly_stats"] = living.elderly;
    out["specials"] = specials_with_ratio(conn, living.living);
    out["gender"] = living.genders;
    out["disputes"] = dispute_counts(conn);
    out["grid_heat"] = grid_heat(conn, d.month_start);
    return out;
}

}  // namespace

// The handler keeps a reference to `s`, so the services must outlive the app's routes.
// current_user is called for its effect alone, and before the block is opened, so a request it
// refuses by throwing never takes a connection.
void register_dashboard(App& app, const Services& s) {
    s.add_schema_step("figure_indexes", ensure_figure_indexes);
    app.get("/api/dashboard", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        auto block = s.db();
        return dashboard(block.conn());
    });
}

}  // namespace vamor::api
