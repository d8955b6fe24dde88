// 种田补贴助手: each household's farmland (a plot) and the plantings that divide it among the
// people who farm it, with the areas under early, middle, late and ratoon rice.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/farm/filters, GET /api/farm/plots, GET /api/farm/plots/{plot_id}/plantings,
// PUT /api/farm/plots/{plot_id}, POST /api/farm/plots/{plot_id}/planter, /crops, /plantings, /split,
// PUT|DELETE /api/farm/plantings/{planting_id}, POST /api/farm/fill-planters, /api/farm/fill-crops-group.
void register_farm_plots(App& app, const Services& s);

}  // namespace vamor::api
