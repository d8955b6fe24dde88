// 村账报账登记, each clerk's own register of expenses to be reimbursed, behind the portal gate:
// five stages from registered to paid, and pending entries bundled into one summary invoice.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/portal/reimburse/summary, GET|POST /api/portal/reimburse/records,
// PUT|DELETE /api/portal/reimburse/records/{rid}, POST …/records/{rid}/advance and …/retreat,
// POST /api/portal/reimburse/bundle, and the category routes. A clerk reaches only his or her
// own top-level entries: every other entry answers 404 "记录不存在".
void register_reimbursements(App& app, const Services& s);

}  // namespace vamor::api
