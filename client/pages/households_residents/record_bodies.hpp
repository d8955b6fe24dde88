// The request bodies of the record forms and pickers, built from what the user typed: number
// rules, defaults for empty fields, the resident's gender and birth date from the ID-card number.
// Pure functions, no widgets, so the rules can be checked on their own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/field_errors.hpp"  // FormError
#include "common/id_card.hpp"
#include "common/json.hpp"

namespace vamor::client {

// Field key -> trimmed text; a missing key reads as "".
using Texts = std::map<std::string, std::string>;


// A record's value as text: strings as they are, numbers written out, null or missing as "".
std::string record_text(const Json& record, const std::string& key);

// `fallback` for "", else the number typed; throws FormError "<label>请填写数字" (label without its
// bracketed hint) about the input `field` for anything else.
double number_or(const std::string& text, double fallback, const std::string& label, const std::string& field = {});
// nullopt for "", else the whole number typed; throws FormError "<label>请填写整数" about `field`.
std::optional<std::int64_t> whole_or_null(const std::string& text, const std::string& label, const std::string& field = {});
// A stored date sent back as it was: its trimmed text, or null when it has none.
Json stored_date(const Json& record, const std::string& key);
// null for "", else the date typed; throws FormError with the date rule's sentence for `label`
// ("<label>请按 YYYY-MM-DD 填写", "<label>无效：2026-13-45") about `field`.
Json date_or_null(const std::string& text, const std::string& label, const std::string& field = {});

// ---- House ----------------------------------------------------------------------------------------

// The house form's texts as POST /api/houses takes them; throws FormError (about `building`) when
// every one is empty, as a house with nothing on it names no dwelling.
Json house_body(const Json& typed);

// ---- Household ------------------------------------------------------------------------------------

inline constexpr const char* kNoGroup = "未分组";
// The choice text of a village group: "<id> · <name>".
std::string group_choice(const Json& group);
// The group id of the combo text: the remembered id of a choice; for other text but "未分组" the
// whole number before the first "·" when that part is all digits; else none.
std::optional<std::int64_t> group_id_for(const std::string& text, const std::map<std::string, std::int64_t>& known);
// Whether any field of a section ("dibao_", "tekun_") holds text.
bool section_typed(const Texts& t, const std::string& prefix);
// POST /api/households body. The fields of a section whose box is not ticked go out empty, unread.
// Throws FormError "请填写户主" without a head, and for a number or a date that does not parse,
// each about its input.
Json household_body(const Texts& t, bool is_dibao, bool is_tekun, std::optional<std::int64_t> group_id);
// "户号已存在：#<id> <head_name>" for an answer of /api/check/household_no that says exists, else "".
std::string household_duplicate_message(const Json& answer);

// ---- Resident -------------------------------------------------------------------------------------

// What the ID-card number gives the form while it is typed.
struct IdCardLine {
    std::string text;        // the age label
    std::string color_key;   // "ink" for a valid number, else "muted"
    std::optional<std::string> birth;  // "YYYY-MM-DD" of a valid number
    std::string gender;      // "男" / "女" of a valid number, else ""
};
IdCardLine read_id_card_line(const std::string& number, const id_card::Ymd& today);

inline constexpr const char* kNoBranch = "（请选择党支部）";
struct BranchChoice {
    std::string name;
    Json id;  // null for the placeholder
};
// The branch choices of a /api/party-branches answer (its "items", or the answer when it is a list):
// the prompt first, then (name, else "支部#<id>") of each branch with an id, in answer order.
std::vector<BranchChoice> party_branch_choices_from(const Json& answer);
// The statuses that belong to a party branch: members, probationers and activists.
bool status_has_branch(const std::string& status);

struct ResidentInput {
    Texts texts;  // the entries: name, id_card, …, veteran_*, party_*, disability_*
    std::string gender, relation;  // combo texts
    bool is_veteran = false, is_party_member = false, is_disabled = false;
    std::string veteran_service_status, party_status, party_branch;  // combo texts
    std::optional<std::string> remembered_birth;  // from the form's last successful recognition
    Json edit_item = nullptr;  // the record being edited; null when adding
    std::vector<BranchChoice> branches;
};
// POST / PUT /api/residents body. An edit sends back unchanged what the form does not show (the
// section remarks, the four party dates) and, when the number does not parse, the stored birth
// date. Throws FormError about its input: "性别请填写：男 / 女 / 未知", an unparsable household id or
// date, "请填写姓名".
Json resident_body(const ResidentInput& in, const id_card::Ymd& today);
// "身份证号已存在：#<id> <name>" for an answer of /api/check/id_card that says exists, else "".
std::string id_card_duplicate_message(const Json& answer);

// ---- Special-list pickers ---------------------------------------------------------------------------

struct ExtraValue {
    std::string key, label, text;  // text trimmed
};
// "#<id> <name> <id_card> <phone>" / "#<id> <household_no> <head_name> <house_address>".
std::string resident_row_label(const Json& record);
std::string household_row_label(const Json& record);
// The picked resident's fields and its house's own address (house_own_address; empty without a
// house), then the extra values (dates null when empty; an empty address keeps the house's), then
// `overrides`.
Json resident_pick_body(const Json& record, const std::vector<ExtraValue>& extras, const Json& overrides);
// The picked household's fields, then the converted extra values (an empty ID card, phone, address
// or head name keeps the household's). Both throw FormError for a number or a date that does not
// parse, about its extra value's key.
Json household_pick_body(const Json& record, const std::vector<ExtraValue>& extras);

}  // namespace vamor::client
