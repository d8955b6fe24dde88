// Vamor账本, the village's shared cash ledger behind the portal gate: entries of income and
// expense with a running balance in the order of entry, totals, and a CSV export.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/portal/ledger/summary, GET|POST /api/portal/ledger/records,
// PUT|DELETE /api/portal/ledger/records/{rid}, GET /api/portal/ledger/export.csv.
void register_ledger(App& app, const Services& s);

}  // namespace vamor::api
