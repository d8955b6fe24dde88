// The resident form's special sections carried into the veterans, party-member and disabled-person
// lists and the disability subsidy periods.
#pragma once

#include <cstdint>

#include "api/households_residents/resident_in.hpp"

namespace vamor::api {

// The party section ready to store: resolved by prepare_party_member_data (status normalised,
// branch found or created) when the form puts the resident on the list; as sent otherwise.
// Throws HttpError 400 "党支部不存在" / "请选择所属党支部" before anything is written.
Json prepared_party_section(db::Connection& conn, const ResidentIn& in);

// Runs inside the create or update block after the resident row is written. Each flag that is
// absent leaves its list (and, for is_disabled, the subsidy periods) alone; false removes the
// resident from the list and ends the open subsidy periods; true writes the list row.
void sync_resident_specials(db::Connection& conn, std::int64_t resident_id, const ResidentIn& in,
                            const Json& party_section);

}  // namespace vamor::api
