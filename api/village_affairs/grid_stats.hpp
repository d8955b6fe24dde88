// What a grid covers and its figures: the building names of a grid and the per-grid statistics
// over the households of those buildings. Shared by the grid list and the dashboard.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "api/storage/db.hpp"

namespace vamor::api {

// The names of a buildings text: full-width commas count as commas, pieces trimmed, empty ones
// dropped, repeats kept.
std::vector<std::string> split_building_names(std::string text);

// The grid's grid_buildings names ordered as text; without any, its comma-joined `buildings`
// column as split_building_names reads it. Empty for a missing grid.
std::vector<std::string> grid_building_names(db::Connection& conn, std::int64_t grid_id);

// {households, visits_month, visited_households, visit_rate, disputes_open, disputes_total} over
// every household (deleted ones too) whose house stands in one of `buildings`, visits counted
// from `month_start` on; all zero without buildings. Throws db::DbError.
Json grid_stats(db::Connection& conn, const std::vector<std::string>& buildings, const std::string& month_start);

// grid_stats of every grid by id, as grid_stats(grid_building_names(id)) gives them: the grids
// with building rows counted together in three grouped statements.
std::map<std::int64_t, Json> every_grid_stats(db::Connection& conn, const std::string& month_start);

// Per grid id, `figures` (a select list) over `rows` (a FROM list reaching "households h" from
// its first, driving table) and `where`, for the households whose house stands in one of the
// grid's buildings: `buildings` is a select of distinct (grid_id, building) pairs. One statement
// for all grids.
std::map<std::int64_t, db::Row> figures_by_grid(db::Connection& conn, const std::string& buildings,
                                                const std::string& figures, const std::string& rows,
                                                const std::string& where, const db::Params& params = {});

// Per grid id, `n`: the households (`where` over "households h") whose house stands in one of the
// grid's buildings, `buildings` as for figures_by_grid.
std::map<std::int64_t, db::Row> households_by_grid(db::Connection& conn, const std::string& buildings,
                                                   const std::string& where);

// The `key` figure of grid `id` in an answer of figures_by_grid; 0 for a grid it has no row of.
std::int64_t grid_figure(const std::map<std::int64_t, db::Row>& by_grid, std::int64_t id, const char* key);

// visited × 100 / households, half to even at one decimal; 0.0 without households.
double visit_rate(std::int64_t visited, std::int64_t households);

}  // namespace vamor::api
