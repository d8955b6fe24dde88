// What a grid covers and its figures: the building names of a grid and the per-grid statistics
// over the households of those buildings. Shared by the grid list and the dashboard.
#pragma once

#include <cstdint>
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

// visited × 100 / households, half to even at one decimal; 0.0 without households.
double visit_rate(std::int64_t visited, std::int64_t households);

}  // namespace vamor::api
