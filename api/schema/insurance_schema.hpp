// The tables of the medical-insurance result store: checked persons, the three result-row tables
// (one per result page of common/insurance_pages.hpp) and the check preferences.
#pragma once

#include "api/storage/db.hpp"
#include "common/insurance_pages.hpp"

namespace vamor::api {

// Creates yibao_person, yibao_insure_row, yibao_resident_fee_row, yibao_national_insure_row and
// yibao_prefs with their indexes when missing, in the connection's dialect. Idempotent; a schema step.
void ensure_insurance_tables(db::Connection& conn);

}  // namespace vamor::api
