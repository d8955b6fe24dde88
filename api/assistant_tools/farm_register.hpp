// What the farm routes share: plots with their planting figures, planting records, the plot
// summary, the village and group choices, and the rows of the export.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/assistant_tools/farm_numbers.hpp"
#include "api/services.hpp"

namespace vamor::api::farm {

inline constexpr const char* kPlotMissing = "记录不存在";
inline constexpr const char* kPlantingMissing = "种植记录不存在";
inline constexpr std::size_t kListLimit = 800;

// Plot filters: village and group compared after trimming, `q` a search of the household name,
// the ID-card number (whole numbers only when `plain` is false) and the planter names.
struct PlotFilter {
    std::string village, group_name, q;
    bool plain = true;
};

// Plots that pass the filter with their planting count, split area and crop sums, ordered by
// village, group order, household, id; at most `limit` (0: all).
std::vector<db::Row> list_plots(db::Connection& conn, const PlotFilter& f, std::size_t limit = kListLimit);

// A plot row, or 404 "记录不存在".
db::Row plot_or_404(db::Connection& conn, std::int64_t plot_id);
// A plot's plantings in planting order.
std::vector<db::Row> plantings_of(db::Connection& conn, std::int64_t plot_id);
// The plantings of many plots in one statement, by plot id, in planting order.
std::map<std::int64_t, std::vector<db::Row>> plantings_of(db::Connection& conn, const std::vector<std::int64_t>& plot_ids);

Planting planting_of(const db::Row& row);
// The planting as answered, with the display texts of its five numbers.
Json planting_record(const db::Row& row);
Json planting_records(const std::vector<db::Row>& rows);
// Land, split and left areas, planters and crop sums of a plot with these plantings.
Json plot_summary(double land_area, const std::vector<db::Row>& plantings);
// The non-empty planter names in planting order.
std::vector<std::string> planter_names(const std::vector<db::Row>& plantings);
std::string joined(const std::vector<std::string>& names, const std::string& separator = "、");

// The distinct non-empty villages in text order; the groups of a village (blank: of all plots) in group order.
std::vector<std::string> villages(db::Connection& conn);
std::vector<std::string> groups(db::Connection& conn, const std::string& village);

// Export rows (one per planting with its plot, a plot without plantings once), in the order of
// village, group, household, plot id, planting id. `filter` null: every plot.
std::vector<Json> export_rows(db::Connection& conn, const std::optional<PlotFilter>& filter);

// Writes plantings. insert_planting gives the new id.
std::int64_t insert_planting(db::Connection& conn, std::int64_t plot_id, const Planting& p);
void update_planting(db::Connection& conn, std::int64_t planting_id, const Planting& p);

// The signed-in user sees ID-card numbers plain unless a viewer.
bool sees_plain(const Json& user);

}  // namespace vamor::api::farm
