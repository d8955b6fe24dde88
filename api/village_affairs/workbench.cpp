/*
 * Answers two read-only routes: the whole to-do list, and a home page put together from separate
 * queries over one connection. Both handlers look up the caller before taking a database block,
 * and both get their to-dos from the same collector. Each helper returns one section of the page,
 * and only the grid section depends on who asks. The roster reads are shielded, so a failure there
 * leaves lists empty, while the other sections let their errors out.
 */
#include "api/village_affairs/workbench.hpp"

#include <map>
#include <set>

#include "api/households_residents/living_members.hpp"
#include "api/report_dates.hpp"
#include "api/soft_read.hpp"
#include "api/sql_in_list.hpp"
#include "api/village_affairs/todos.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr std::size_t kTodoItems = 30;
constexpr int kGrids = 8;
constexpr int kNotices = 8;
constexpr const char* kTeams[] = {"committee", "stationed", "finance", "grid"};

Json workbench_stats(db::Connection& conn, const ReportDates& today) {
    // An aggregate without GROUP BY gives one row even for an empty table, so the result is read
    // without a test. A null flag counts as 0, and a household both vacant and separated counts in
    // both sums.
    const auto households = conn.fetch_one(
        "SELECT COUNT(*) AS n, SUM(CASE WHEN COALESCE(is_vacant,0)=1 THEN 1 ELSE 0 END) AS vacant,"
        " SUM(CASE WHEN COALESCE(is_separated,0)=1 THEN 1 ELSE 0 END) AS separated"
        " FROM households WHERE deleted_at IS NULL");
    // disputes_open counts the same two statuses as the to-do list but without its cap of 50, so
    // it can be the larger figure.
    return Json{
        {"living_residents",
         json_int(conn.fetch_value(std::string("SELECT COUNT(*) FROM residents WHERE ") + kLivingResident))},
        {"households", json_int((*households)["n"])},
        {"visits_month",
         json_int(conn.fetch_value("SELECT COUNT(*) FROM visit_records WHERE visit_date>=%s", {today.month_start}))},
        {"disputes_open",
         json_int(conn.fetch_value("SELECT COUNT(*) FROM disputes WHERE status IN ('待处理','处理中')"))},
        {"vacant_households", json_int((*households)["vacant"])},
        {"separated_households", json_int((*households)["separated"])},
    };
}

// An admin's first grids, anyone else's first grids as grid staff; each with the households of
// the buildings its grid_buildings rows name (deleted households never count).
Json my_grids(db::Connection& conn, const Json& user) {
    const bool admin = string_at(user, "role") == "admin";
    const auto grids = admin ? conn.fetch_all("SELECT id, name FROM grids ORDER BY id LIMIT %s", {kGrids})
                             : conn.fetch_all("SELECT g.id, g.name FROM grids g WHERE g.id IN"
                                              " (SELECT grid_id FROM grid_staff WHERE user_id=%s) ORDER BY g.id LIMIT %s",
                                              {user["id"], kGrids});
    Json out = Json::array();
    // With no ids the IN list below would be empty, which standard SQL does not allow.
    if (grids.empty()) return out;
    db::Params ids;
    for (const auto& g : grids) ids.push_back(g["id"]);
    std::map<std::int64_t, std::vector<std::string>> buildings;
    std::set<std::string> distinct;
    for (const auto& row : conn.fetch_all(
             "SELECT grid_id, building FROM grid_buildings WHERE grid_id IN (" + placeholders(ids.size()) + ")", ids)) {
        const std::string building = string_or_empty(row["building"]);
        // Trimming serves only the blank test: the name is kept as stored, because it has to match
        // houses.building in the next query.
        if (trim(building).empty()) continue;
        buildings[json_int(row["grid_id"])].push_back(building);
        distinct.insert(building);
    }
    std::map<std::string, std::int64_t> households;
    if (!distinct.empty()) {
        const db::Params names(distinct.begin(), distinct.end());
        for (const auto& row : conn.fetch_all("SELECT ho.building, COUNT(*) AS n FROM households h"
                                              " JOIN houses ho ON ho.id=h.house_id WHERE h.deleted_at IS NULL"
                                              " AND ho.building IN (" + placeholders(names.size()) +
                                                  ") GROUP BY ho.building",
                                              names))
            households[string_or_empty(row["building"])] = json_int(row["n"]);
    }
    for (const auto& g : grids) {
        const auto& names = buildings[json_int(g["id"])];
        std::int64_t count = 0;
        // The set counts a building once per grid however often it is listed, and a name without a
        // count adds 0. Rows A, A, B with 12 households in A and 5 in B give 17, while `buildings`
        // still shows all three names.
        for (const auto& b : std::set<std::string>(names.begin(), names.end())) count += households[b];
        out.push_back(Json{{"id", g["id"]}, {"name", g["name"]}, {"households", count}, {"buildings", names}});
    }
    return out;
}

Json latest_notices(db::Connection& conn) {
    // Pinned notices use up the limit too: with eight pinned, no other appears. A notice whose
    // author row is missing still shows, with a null author_name.
    return conn.fetch_all(
        "SELECT n.id, n.title, n.content, n.is_pinned, n.created_at, u.display_name AS author_name FROM notices n"
        " LEFT JOIN users u ON u.id=n.user_id WHERE n.status=1 ORDER BY n.is_pinned DESC, n.id DESC LIMIT %s",
        {kNotices});
}

// The current members of the four teams and the village group leaders. The roster tables belong
// to other features: a list that cannot be read stays empty.
Json roster(db::Connection& conn) {
    Json out = Json::object();
    // Each team gets its empty list before the read, so the keys exist even if the query fails,
    // and the test below can use them as the set of known teams.
    for (const char* team : kTeams) out[team] = Json::array();
    softly(conn, [&] {
        for (const auto& m : conn.fetch_all("SELECT name, role_title, duty_desc, team_type FROM committee_members"
                                            " WHERE is_current=1 ORDER BY sort_order, id")) {
            const std::string name = trim(string_or_empty(m["name"]));
            // A row with no team_type counts as committee; an unknown one is skipped.
            const std::string team = m["team_type"].is_null() ? "committee" : value_text(m["team_type"]);
            if (name.empty() || !out.contains(team)) continue;
            out[team].push_back(Json{{"name", name},
                                     {"role_title", trim(string_or_empty(m["role_title"]))},
                                     {"duty_desc", trim(string_or_empty(m["duty_desc"]))}});
        }
    });
    out["group_leaders"] = Json::array();
    // A read of its own, so that trouble with the member table does not cost the leaders their
    // list.
    softly(conn, [&] {
        Json leaders = Json::array();
        for (const auto& g : conn.fetch_all("SELECT name, leader_name, phone FROM village_groups ORDER BY sort_order, id")) {
            const std::string group = trim(string_or_empty(g["name"])), leader = trim(string_or_empty(g["leader_name"]));
            // A group without a leader is still listed, with an empty leader.
            if (group.empty() && leader.empty()) continue;
            leaders.push_back(Json{{"group", group}, {"leader", leader}, {"phone", trim(string_or_empty(g["phone"]))}});
        }
        out["group_leaders"] = std::move(leaders);
    });
    return out;
}

}  // namespace

void register_workbench(App& app, const Services& s) {
    // The handlers hold `s` by reference, so it must outlive them.
    app.get("/api/todos", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        auto block = s.db();
        Todos todos = collect_todos(block.conn(), report_dates_now().date);
        // Braced initialisers run left to right, so the size is taken before the items are moved
        // out.
        return Json{{"total", todos.items.size()}, {"summary", std::move(todos.summary)}, {"items", std::move(todos.items)}};
    });
    app.get("/api/workbench", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        // Read once, so that as_of, the overdue test and the month's figure agree even if midnight
        // passes during the request.
        const ReportDates today = report_dates_now();
        auto block = s.db();
        auto& conn = block.conn();
        Todos todos = collect_todos(conn, today.date);
        Json first = Json::array();
        // Moving an element out leaves the array's length alone, so the total below is still the
        // full count: 47 to-dos give a total of 47 and 30 items.
        for (std::size_t i = 0; i < todos.items.size() && i < kTodoItems; ++i) first.push_back(std::move(todos.items[i]));
        Json out = Json::object();
        out["as_of"] = today.date;
        out["stats"] = workbench_stats(conn, today);
        out["todos"] = Json{{"total", todos.items.size()}, {"summary", std::move(todos.summary)}, {"items", std::move(first)}};
        out["my_grids"] = my_grids(conn, user);
        out["notices"] = latest_notices(conn);
        out["roster"] = roster(conn);
        return out;
    });
}

}  // namespace vamor::api
