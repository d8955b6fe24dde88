/*
 * Resolves a grid to its building names and counts the households, visits and disputes reached
 * through the houses in those buildings. grid_stats does this for one list of names, while
 * every_grid_stats groups the same counts by grid id and falls back to grid_stats for a grid
 * without grid_buildings rows. The grouped statements go through by_grid, which needs a column
 * named `grid` in their rows. Both paths end in visit_rate and give the same six keys, so a change
 * to one count has to be made in both.
 */
#include "api/village_affairs/grid_stats.hpp"

#include <set>

#include "api/services.hpp"
#include "api/sql_in_list.hpp"
#include "common/text.hpp"

namespace vamor::api {

// For example "A，B, ,C" first becomes "A,B, ,C" and then gives A, B and C; the blank piece is
// trimmed to nothing and dropped.
std::vector<std::string> split_building_names(std::string text) {
    std::vector<std::string> out;
    // The full-width comma is several bytes long in UTF-8, so it is replaced as a string;
    // afterwards a search for one char finds every separator.
    for (std::size_t at; (at = text.find("，")) != std::string::npos;) text.replace(at, std::string("，").size(), ",");
    std::size_t start = 0;
    // `start` may equal the size, which gives an empty last piece. After the last piece `comma` is
    // the size, so `start` becomes size + 1 and the loop ends.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        if (auto piece = trim(std::string_view(text).substr(start, comma - start)); !piece.empty())
            out.push_back(std::move(piece));
        start = comma + 1;
    }
    return out;
}

std::vector<std::string> grid_building_names(db::Connection& conn, std::int64_t grid_id) {
    std::vector<std::string> out;
    for (const auto& row : conn.fetch_all("SELECT building FROM grid_buildings WHERE grid_id=%s ORDER BY building",
                                          {grid_id}))
        out.push_back(value_text(row["building"]));
    // Building rows win over the text column, which is read only when the grid has no rows at all.
    if (!out.empty()) return out;
    return split_building_names(value_text(conn.fetch_value("SELECT buildings FROM grids WHERE id=%s", {grid_id})));
}

double visit_rate(std::int64_t visited, std::int64_t households) {
    // Zero households are answered before the division. 1 of 3 gives 33.3, and 1 of 16 is exactly
    // 6.25, which rounds to the even 6.2.
    return households == 0 ? 0.0 : round_half_even(static_cast<double>(visited) * 100.0 / static_cast<double>(households), 1);
}

Json grid_stats(db::Connection& conn, const std::vector<std::string>& buildings, const std::string& month_start) {
    std::int64_t households = 0, visits = 0, visited = 0, disputes = 0, open = 0;
    // Without names the IN list would have nothing in it, so no statement is run and the zeros
    // above stand.
    if (!buildings.empty()) {
        const db::Params names(buildings.begin(), buildings.end());
        const std::string in_buildings = " JOIN houses ho ON ho.id=h.house_id WHERE ho.building IN (" +
                                         placeholders(names.size()) + ")";
        households = json_int(conn.fetch_value("SELECT COUNT(DISTINCT h.id) FROM households h" + in_buildings, names));
        // Placeholders are filled by position: the building names come first in the text and the
        // date after them, so month_start is appended last.
        db::Params from = names;
        from.push_back(month_start);
        // An aggregate without GROUP BY gives one row even when nothing matches, which is why `v`
        // and `d` are read without a check. COUNT(*) counts visits, the DISTINCT count the
        // households behind them: three visits to one household give n 3 and visited 1.
        const auto v = conn.fetch_one("SELECT COUNT(*) AS n, COUNT(DISTINCT v.household_id) AS visited FROM"
                                      " visit_records v JOIN households h ON h.id=v.household_id" +
                                          in_buildings + " AND v.visit_date>=%s",
                                      from);
        visits = json_int((*v)["n"]);
        visited = json_int((*v)["visited"]);
        // The total and the open disputes come from one pass over the rows: the CASE adds 1 for
        // the two open statuses and 0 for the others. Over no rows SUM is null, unlike COUNT.
        const auto d = conn.fetch_one("SELECT COUNT(*) AS n, SUM(CASE WHEN d.status IN ('待处理','处理中') THEN 1"
                                      " ELSE 0 END) AS open FROM disputes d JOIN households h ON h.id=d.household_id" +
                                          in_buildings,
                                      names);
        disputes = json_int((*d)["n"]);
        open = json_int((*d)["open"]);
    }
    // The visited households are a subset of the households counted above, as both use the same
    // building list.
    return Json{{"households", households},         {"visits_month", visits},
                {"visited_households", visited},   {"visit_rate", visit_rate(visited, households)},
                {"disputes_open", open},           {"disputes_total", disputes}};
}

namespace {

// Keys the rows of a statement by its `grid` column. The statements here group by grid id, so each
// id comes once; a repeated id would keep its last row.
std::map<std::int64_t, db::Row> by_grid(db::Connection& conn, const std::string& sql, const db::Params& params) {
    std::map<std::int64_t, db::Row> out;
    for (auto& row : conn.fetch_all(sql, params)) {
        // The id is read before the row is moved from.
        const std::int64_t grid = json_int(row["grid"]);
        out[grid] = std::move(row);
    }
    return out;
}

}  // namespace

// The text arguments are pasted into the statement, so values belong in `params`, in the order
// their placeholders appear. `where` brings its own leading space and WHERE. A pair repeated in
// `buildings` would join each household twice and double COUNT(*), hence the need for distinct
// pairs. A building shared by two grids counts in both.
std::map<std::int64_t, db::Row> figures_by_grid(db::Connection& conn, const std::string& buildings,
                                                const std::string& figures, const std::string& rows,
                                                const std::string& where, const db::Params& params) {
    // CROSS JOIN keeps SQLite's join order as written: from the few rows of `rows` up to the
    // grids, instead of from every house of the grids' buildings down (the same rows either way).
    return by_grid(conn,
                   "SELECT gb.grid_id AS grid, " + figures + " FROM " + rows +
                       " CROSS JOIN houses ho ON ho.id=h.house_id CROSS JOIN (" + buildings +
                       ") gb ON gb.building=ho.building" + where + " GROUP BY gb.grid_id",
                   params);
}

// A grid with building A holding 3 households and building B holding 5 gets n = 3 + 5 = 8. No
// parameters are passed on, so `where` must not contain a placeholder.
std::map<std::int64_t, db::Row> households_by_grid(db::Connection& conn, const std::string& buildings,
                                                   const std::string& where) {
    // Households are counted per building first, so each grid adds up a few building rows.
    return by_grid(conn,
                   "SELECT gb.grid_id AS grid, SUM(x.n) AS n FROM (SELECT ho.building, COUNT(*) AS n FROM households h"
                   " JOIN houses ho ON ho.id=h.house_id" + where + " GROUP BY ho.building) x JOIN (" + buildings +
                       ") gb ON gb.building=x.building GROUP BY gb.grid_id",
                   {});
}

// The inner joins leave out a grid that matched nothing, so a missing id means 0. `key` must be a
// column alias selected by the statement that filled the map.
std::int64_t grid_figure(const std::map<std::int64_t, db::Row>& by_grid, std::int64_t id, const char* key) {
    const auto it = by_grid.find(id);
    return it == by_grid.end() ? 0 : json_int(it->second[key]);
}

std::map<std::int64_t, Json> every_grid_stats(db::Connection& conn, const std::string& month_start) {
    // Each building once per grid, so that every household is joined once; a null building row
    // reads as the empty name, as grid_building_names reads it.
    static constexpr const char* kBuildings =
        "SELECT DISTINCT grid_id, COALESCE(building,'') AS building FROM grid_buildings";
    // A household's house stands in one building, joined once per grid: its rows need no DISTINCT.
    const auto households = households_by_grid(conn, kBuildings, "");
    // The month bound is on the visits alone; households and disputes are counted whatever their
    // date, as in grid_stats.
    const auto visits = figures_by_grid(conn, kBuildings, "COUNT(*) AS n, COUNT(DISTINCT v.household_id) AS visited",
                                        "visit_records v CROSS JOIN households h ON h.id=v.household_id",
                                        " WHERE v.visit_date>=%s", {month_start});
    const auto disputes = figures_by_grid(
        conn, kBuildings, "COUNT(*) AS n, SUM(CASE WHEN d.status IN ('待处理','处理中') THEN 1 ELSE 0 END) AS open",
        "disputes d CROSS JOIN households h ON h.id=d.household_id", "");
    // Grids with building rows are collected separately from the counts. A grid whose buildings
    // hold no households is missing from the count maps too, but it has to show zeros and not fall
    // back to its text column.
    std::set<std::int64_t> with_rows;
    for (const auto& row : conn.fetch_all("SELECT DISTINCT grid_id FROM grid_buildings"))
        with_rows.insert(json_int(row["grid_id"]));
    std::map<std::int64_t, Json> out;
    // Walking the grids table gives an entry to each grid, including those with no counts, and
    // ignores building rows whose grid id is not in it.
    for (const auto& g : conn.fetch_all("SELECT id FROM grids")) {
        const std::int64_t id = json_int(g["id"]);
        // These grids name their buildings only in the text column, which the grouped statements
        // cannot join, so each is counted with statements of its own.
        if (!with_rows.count(id)) {
            out[id] = grid_stats(conn, grid_building_names(conn, id), month_start);
            continue;
        }
        // Both numbers are held because the rate is worked out from them as well.
        const std::int64_t n = grid_figure(households, id, "n"), visited = grid_figure(visits, id, "visited");
        out[id] = Json{{"households", n},
                       {"visits_month", grid_figure(visits, id, "n")},
                       {"visited_households", visited},
                       {"visit_rate", visit_rate(visited, n)},
                       {"disputes_open", grid_figure(disputes, id, "open")},
                       {"disputes_total", grid_figure(disputes, id, "n")}};
    }
    return out;
}

}  // namespace vamor::api
