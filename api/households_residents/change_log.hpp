// Field-level change history of residents and households (table change_logs). Register routes
// write their change rows on their own connection, so that on SQLite the rows commit or roll back
// together with the change they describe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/app.hpp"

namespace vamor::api {

// One change_logs row. Values are stored as text: null as "", anything else in its text form.
struct ChangeRow {
    Json user_id{};             // id of the signed-in user (null when none)
    std::string entity_type{};  // "resident" or "household"
    std::int64_t entity_id = 0;
    std::string action{};
    std::string field_name{};  // empty when the row concerns the whole record
    Json old_value{};
    Json new_value{};
    std::string detail{};
};

// One "update"-style row per name of `fields` whose text form differs between old_row and new_row
// (missing or null counts as ""); the detail is the field's Chinese word followed by "变更" ("学历变更").
struct ChangeDiff {
    Json user_id;
    std::string entity_type;
    std::int64_t entity_id = 0;
    const Json& old_row;
    const Json& new_row;
    std::span<const std::string_view> fields;
    std::string action = "update";
};

// The action a change row shows, as an SQL expression over the change_logs alias `cl`: a household's
// member row reads move_out when the member left (name → empty) and move_in when one came (empty →
// name), whichever move code is stored (a move writes its one code on both households); every other
// row its stored action. The history answers it as shown_action and filters its action on it.
std::string shown_action_sql(std::string_view cl);

// The field_label the history answers for a column ("户号" for household_no); empty when it has none.
std::string_view field_label(std::string_view column);

// How many characters of old_value and new_value a change row keeps: the register routes keep 500,
// the household restructurings (head change, marks, batch moves, split, merge) 200.
inline constexpr std::size_t kChangeValueMax = 500;
inline constexpr std::size_t kRestructureValueMax = 200;

// Writes one change row on `conn` (values cut to `value_max` characters, the detail to 500). Throws
// what the insert throws, so that the caller's block rolls back with it.
void write_change(db::Connection& conn, const ChangeRow& row, std::size_t value_max = kChangeValueMax);
// Writes the rows of `diff` on `conn` with write_change.
void diff_and_log(db::Connection& conn, const ChangeDiff& diff);

// Masks old_value and new_value of an id_card or phone change row unless `plain` (a caller who may
// see plain values: can_see_plain(user, true)).
void mask_change_values(db::Row& row, const Services& s, bool plain);

// Gives every group_id row of `rows` the names of its two groups as old_label and new_label (empty
// for no group or a group since deleted), so that a page shows 1组 → 2组, not the stored ids.
void name_group_values(db::Connection& conn, std::vector<db::Row>& rows);

// GET /api/change_logs: the history, newest first, ID-card and phone values masked for a viewer.
void register_change_log_routes(App& app, const Services& s);

}  // namespace vamor::api
