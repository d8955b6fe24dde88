// The account columns added after the base schema (bound cadre, reimbursement-clerk flag, second
// password) and the one-time step that makes the administrators of that moment clerks.
#pragma once

#include "api/storage/db.hpp"

namespace vamor::api {

// Adds committee_member_id, is_reimburse_clerk and portal_pin_hash to `users` where missing; then,
// once per database (marker reimburse_clerk_flag_v1 in app_settings), sets is_reimburse_clerk on
// every administrator. Idempotent; every failure is ignored.
void ensure_users_account_columns(db::Connection& conn) noexcept;

}  // namespace vamor::api
