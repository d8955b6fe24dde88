// Helpers that read and dress resident rows for answers: name cleaning, display age,
// registration status, special-identity tags and the duplicate check of ID-card numbers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "api/services.hpp"
#include "common/id_card.hpp"

namespace vamor::api {

// Trimmed, then an age written after the name removed: first an ending of optional blanks, 1-3
// digits, optional blanks and "岁"; then an ending of at least one blank and 1-3 digits.
// "张三 67岁" and "张三  15" give "张三"; "张三15" and "张三 1234" stay as they are.
std::string sanitize_resident_name(std::string_view name);

// Sets `age` and `person_age` (the display age from birth_date, else id_card; "" when unknown).
void attach_resident_age(Json& row, const id_card::Ymd& today);
// Sets `hukou_status` from the row's household marks unless it already has a non-empty one.
void attach_resident_hukou_status(Json& row);

// What every resident answer does to a row after its tags and member_count: display age,
// registration status, cleaned name, numbers masked unless `online`, "" for a missing group name
// and code, and the list address label in house_address when there is one.
void finish_resident_row(Json& row, const Services& s, bool online, const id_card::Ymd& today);

// Resident id → special-identity tags joined by "、" (退役军人 or 现役军人, 优抚对象, 党员, 残疾人),
// for the ids that have any. Ids that are not positive integers or repeat are skipped; a failing
// query leaves its tag out. Four queries at most, whatever the number of ids.
std::map<std::int64_t, std::string> resident_tags_map(db::Connection& conn, const std::vector<Json>& ids);
std::string resident_tags(db::Connection& conn, std::int64_t resident_id);

// Non-deleted residents holding the number (compared in its stored, normalised form), leaving out
// `exclude_id` (0: none), as {id, name, id_card, phone, household_id}. None for an empty number.
std::vector<db::Row> find_id_card_dupes(db::Connection& conn, std::string_view id_card, std::int64_t exclude_id = 0);

}  // namespace vamor::api
