// The rules of the field pens on person cards, without widgets: which chip gets a pen and what it
// edits, the value an editor starts from, and the bodies a save sends.
#pragma once

#include <optional>
#include <string>

#include "common/json.hpp"

namespace vamor::client {

struct PenField {
    std::string field;        // the record's key
    bool household = false;   // 户主耕地: the household's land area, else a resident field
    bool gender = false;      // edited with the choice 男 / 女 / 未知
};
// The pen of the chip labelled `label` (trimmed); none for chips that are not edited this way.
std::optional<PenField> pen_field(const std::string& label);

// What the editor starts from: the chip's value trimmed, "" for "-" and "—", and for 户主耕地 the
// number without its unit ("3.5 亩" → "3.5").
std::string pen_current_value(const std::string& label, const std::string& chip_value);

// The preset of the gender choice: the value when it is 男, 女 or 未知, otherwise 未知.
std::string pen_gender_preset(const std::string& value);

// The current record of a GET /api/residents/{id} answer: its `item`, or the answer itself when
// that is a record with `id` and `name`; none otherwise.
std::optional<Json> pen_resident_record(const Json& answer);

// PUT /api/residents/{id} body: every resident key from `record` with `field` set to `value`,
// plus the keys of the special lists in `specials` as the resident edit form sends them.
Json pen_resident_body(const Json& record, const Json& specials, const std::string& field, const std::string& value);

// PUT /api/households/{id}/land-area body; "" is 0. Throws FormError for text that is not a number.
Json pen_land_body(const std::string& value);

// Whether saving `value` as `field` of resident `record` (a GET /api/residents/{id} record, which
// carries its household's head_name) renames the head of the household: the member recorded as
// 户主 whose name the household bears, given another name that is not empty. The household's
// 户主 then follows (pen_household_body).
bool pen_renames_head(const Json& record, const std::string& field, const std::string& value);
// PUT /api/households/{id} body: the six columns of `household` (a dossier's household record),
// the head's name replaced by `head_name`.
Json pen_household_body(const Json& household, const std::string& head_name);

}  // namespace vamor::client
