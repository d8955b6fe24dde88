// The full-screen analytics window in one request: totals, age structure, special lists,
// six-month trends, the most populous buildings, grid coverage and dispute states.
#pragma once

#include "api/report_dates.hpp"
#include "api/storage/db.hpp"

namespace vamor::api {

// The screen's answer at `today` (the month and its five predecessors for the trends), stamped
// `refreshed_at`. Throws db::DbError.
Json analytics_screen(db::Connection& conn, const ReportDates& today, const std::string& refreshed_at);

}  // namespace vamor::api
