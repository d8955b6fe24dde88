// Residents (居民) of the register: the list with its filters and fixed order, one resident, the
// resident form's create and update (keeping the special lists in step), soft deletion and the
// duplicate check of ID-card numbers; plus the helpers that dress resident rows for answers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "api/app.hpp"
#include "common/id_card.hpp"

namespace vamor::api {

// ---- resident rows ----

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

// ---- the list ----

struct ResidentListQuery {
    std::string q{}, gender{}, building{}, special{}, relation{}, group_id{};
    std::string life_status = "在世";
    std::string age_min{}, age_max{}, age_mode = "full";
    std::string death_from{}, death_to{};
    bool online = true;
    std::int64_t page = 1;
    std::int64_t page_size = 20;
    // With a narrowing filter (search text, gender, list, age, …), up to this many matches are
    // collected and sorted; more are read in list order until the page is full. Both ways give
    // the same answer; tests pin one or the other.
    std::int64_t sort_after_filter_max = 2000;
};

// {total, items, online} for the caller `user` (a current_user record). Also run in-process by
// the spreadsheet export (page 1, page size 5000).
Json list_residents(const Services& s, const Json& user, const ResidentListQuery& query);

// Adds the indexes the list reads by, when an older database lacks them. Never throws.
void ensure_resident_list_indexes(db::Connection& conn) noexcept;

// ---- routes ----

// GET /api/residents, GET/PUT/DELETE /api/residents/{rid}, POST /api/residents.
void register_residents(App& app, const Services& s);
// GET /api/check/id_card: {exists, items}.
void register_check_id_card(App& app, const Services& s);

}  // namespace vamor::api
