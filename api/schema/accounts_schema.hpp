// The account columns added after the base schema (bound cadre, reimbursement-clerk flag, second
// password) and the one-time step that makes the administrators of that moment clerks.
#pragma once

#include "api/storage/db.hpp"

namespace vamor::api {

// Adds committee_member_id, is_reimburse_clerk and portal_pin_hash to `users` where missing; then,
// once per database (marker reimburse_clerk_flag_v1 in app_settings), sets is_reimburse_clerk on
// every administrator. Idempotent; a schema step (throws when a column could not be added or the
// flags not set).
void ensure_users_account_columns(db::Connection& conn);

}  // namespace vamor::api
