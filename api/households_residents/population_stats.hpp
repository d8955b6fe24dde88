// Population statistics: the counts behind the main window's statistic cards, the workbench and
// the special-care veterans tile, read in one call.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/stats for any signed-in account: one flat object of integer counts in a fixed key order
// (houses, households, residents, genders, age bands, the elderly, deaths, household marks, visits,
// disputes, party members and branches, veterans, entitled veterans, one count per special list).
// Counts of tables owned by other features fall back to 0 when the table cannot be read.
void register_stats(App& app, const Services& s);

}  // namespace vamor::api
