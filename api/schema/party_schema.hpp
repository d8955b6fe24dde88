// The tables of the party organisation (branches, excellent-member awards) and the party_members
// columns added after the base schema. Shared by the party-member writes of the special lists and
// the party-organisation routes, so that a party member can be stored on a fresh database.
#pragma once

#include "api/storage/db.hpp"

namespace vamor::api {

// Creates party_branches and party_excellent_awards when missing (in the connection's dialect) and
// adds party_branch_id, apply_date, activist_date, probation_date, confirmation_date and introducer
// to party_members where missing; then gives every branch name a member's text names a branch row,
// and links members without a branch id to the branch their trimmed text names. Idempotent; a
// schema step (throws what a statement throws).
void ensure_party_tables(db::Connection& conn);

}  // namespace vamor::api
