#include "api/village_affairs/grid_stats.hpp"

#include "api/services.hpp"
#include "api/sql_in_list.hpp"
#include "common/text.hpp"

namespace vamor::api {

std::vector<std::string> split_building_names(std::string text) {
    std::vector<std::string> out;
    for (std::size_t at; (at = text.find("，")) != std::string::npos;) text.replace(at, std::string("，").size(), ",");
    std::size_t start = 0;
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
    if (!out.empty()) return out;
    return split_building_names(value_text(conn.fetch_value("SELECT buildings FROM grids WHERE id=%s", {grid_id})));
}

double visit_rate(std::int64_t visited, std::int64_t households) {
    return households == 0 ? 0.0 : round_half_even(static_cast<double>(visited) * 100.0 / static_cast<double>(households), 1);
}

Json grid_stats(db::Connection& conn, const std::vector<std::string>& buildings, const std::string& month_start) {
    std::int64_t households = 0, visits = 0, visited = 0, disputes = 0, open = 0;
    if (!buildings.empty()) {
        const db::Params names(buildings.begin(), buildings.end());
        const std::string in_buildings = " JOIN houses ho ON ho.id=h.house_id WHERE ho.building IN (" +
                                         placeholders(names.size()) + ")";
        households = json_int(conn.fetch_value("SELECT COUNT(DISTINCT h.id) FROM households h" + in_buildings, names));
        db::Params from = names;
        from.push_back(month_start);
        const auto v = conn.fetch_one("SELECT COUNT(*) AS n, COUNT(DISTINCT v.household_id) AS visited FROM"
                                      " visit_records v JOIN households h ON h.id=v.household_id" +
                                          in_buildings + " AND v.visit_date>=%s",
                                      from);
        visits = json_int((*v)["n"]);
        visited = json_int((*v)["visited"]);
        const auto d = conn.fetch_one("SELECT COUNT(*) AS n, SUM(CASE WHEN d.status IN ('待处理','处理中') THEN 1"
                                      " ELSE 0 END) AS open FROM disputes d JOIN households h ON h.id=d.household_id" +
                                          in_buildings,
                                      names);
        disputes = json_int((*d)["n"]);
        open = json_int((*d)["open"]);
    }
    return Json{{"households", households},         {"visits_month", visits},
                {"visited_households", visited},   {"visit_rate", visit_rate(visited, households)},
                {"disputes_open", open},           {"disputes_total", disputes}};
}

}  // namespace vamor::api
