// Benefit periods (resident_benefits): the benefit types, the persons and households a list row
// refers to, and the periods opened for a list row or ended when an import no longer covers them.
// Shared by the benefit-history routes and the compare-and-replace import.
//
// Every database operation runs on the caller's connection inside its block: none opens a
// connection or commits.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/storage/db.hpp"

namespace vamor::api {

struct BenefitType {
    const char* type;
    const char* label;
    const char* unit;
};
// dibao, tekun, farm_subsidy, veteran, disabled, disabled_nursing, disabled_living, party,
// head_card, other, in that order.
extern const std::vector<BenefitType> BENEFIT_LABELS;
// The entry of `type`, or the "other" entry ("其他待遇", no unit) for a type not in the table.
const BenefitType& benefit_type_info(std::string_view type);

// The benefit type of a list kind (dibao_households → dibao, …, head_onecards → head_card);
// nullopt for kinds without one.
std::optional<std::string> list_benefit_type(std::string_view kind);
// The list kinds with a benefit type, in backfill order.
extern const std::vector<std::string> kBenefitListKinds;

struct BenefitPerson {
    std::optional<std::int64_t> id;  // the resident, when one was found
    std::string name;
    std::string id_card;
};

// The person a row names: the live resident of its resident_id, else the first live resident with
// its ID-card number, each with the stored name and number where they are set; else no resident
// and the row's own name (first of name, head_name, household_name, planter_name) and number.
BenefitPerson resolve_resident(db::Connection& conn, const Json& row);

// The household a row names: its non-zero household_id (not checked), else the first live
// household with its household_no, else the household of the first live resident with its ID-card
// number; nullopt when none.
std::optional<std::int64_t> resolve_household(db::Connection& conn, const Json& row);

// Who a household benefit is for: the household's live, not deceased members (head first); else
// the first live resident with `id_card`; else one person of the given name and number; else
// nobody.
std::vector<BenefitPerson> household_members(db::Connection& conn, std::optional<std::int64_t> household,
                                             const std::string& id_card, const std::string& name);

// Whether an open period (no end date) of `type` exists for the resident, or without one for
// the ID-card number, restricted to `year` when given.
bool has_open_benefit(db::Connection& conn, std::string_view type, const BenefitPerson& person,
                      std::optional<std::int64_t> year);

// Opens the periods of one row of list `kind` (its field values, texts or typed values), with
// source "import" and `source_ref`, for each person it covers who has no open period of the type
// yet; a grade 1-2 disability also opens the nursing and living subsidies. Gives the number of
// periods opened (0 for a kind without a benefit type).
int open_benefit_from_row(db::Connection& conn, std::string_view kind, const Json& row, const std::string& source_ref);

// Ends today the open periods of `type` (of `year`, when given) whose key is not in `keep`: the
// key is the period's ID-card number, or "r:{resident_id}" without one, followed by "|{year}"
// when a year is given. Without `keep` every such period ends. Gives the number ended.
std::int64_t close_open_benefits(db::Connection& conn, std::string_view type, std::optional<std::int64_t> year,
                                 const std::set<std::string>* keep);

}  // namespace vamor::api
