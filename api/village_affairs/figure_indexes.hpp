// The indexes the dashboard and the analytics screen count from.
//
// SQLite: an index on each resident's birth key, so that the age bands are counted as ranges of it
// instead of reading and aging every living resident, under the rule of either (the dashboard's
// id_card::person_age, the analytics screen's id_card::age_not_below_zero).
// The key is a letter for where the birth date comes from, then the date as YYYY-MM-DD, under
// exactly the readings of id_card::age_from_birth, age_from_id and birth_in_number:
//   B  the stored birth date (its first ten characters, a real date)
//   E  else an 18-character number whose first 17 characters are digits
//   F  else a 15-digit number (19YYMMDD)
//   O  else a number of 14 characters or more (not 15) with digits at characters 7-14
// and null when neither gives a real date. Numbers are read after id_card::normalize_id_card.
#pragma once

#include <string>

#include "api/storage/db.hpp"

namespace vamor::api {

inline constexpr const char* kBirthKeyIndex = "residents_idx_birth_key";

// The key expression over the columns of residents, exactly as the index is made on it.
const std::string& birth_key_sql();

// A schema step. SQLite: the index on (birth key, deleted_at, life_status, gender), with the
// columns the key is read from, so that counting a range reads the index alone. Both backends:
// residents by (deleted_at, created_at, life_status), for the counts of residents entered in a
// period.
void ensure_figure_indexes(db::Connection& conn);

}  // namespace vamor::api
