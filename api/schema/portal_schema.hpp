// The tables of the money books behind the second password: the shared cash ledger, the cost
// categories and the reimbursement entries of the clerks.
#pragma once

#include "api/storage/db.hpp"

namespace vamor::api {

// Creates ledger_records, reimburse_categories and reimburse_records when missing, in the
// connection's dialect (DECIMAL(12,2) amounts on MySQL, REAL on SQLite). Idempotent; a schema step.
void ensure_portal_tables(db::Connection& conn);

}  // namespace vamor::api
