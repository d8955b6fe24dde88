// Register columns that older databases may lack (schema steps, run once per database), and the
// reading of the stored land area.
#pragma once

#include "api/storage/db.hpp"

namespace vamor::api {

// Adds houses.lat / houses.lng when missing. Throws what the statements throw.
void ensure_house_coords(db::Connection& conn);
// Adds households.land_area when missing. Throws what the statements throw.
void ensure_household_land_area(db::Connection& conn);

// A stored land area as a number: null, empty or unreadable text give 0.0.
double fmt_land(const Json& value);

}  // namespace vamor::api
