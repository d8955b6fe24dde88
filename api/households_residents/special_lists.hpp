// The special lists the office keeps beside the household register (veterans, party members,
// subsistence-allowance and extremely poor households, disabled persons; the civil-affairs lists
// join at start-up): the registry SPECIAL that describes them, their input models, the status
// rules, the entitled-veteran rule, the resident- and household-keyed upserts, the disability
// subsidy periods and the answer form of a list row.
//
// The database operations run on the caller's connection inside its block: none opens a
// connection, none commits, and errors other than those documented propagate to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/id_card.hpp"
#include "api/storage/db.hpp"
#include "api/web/body.hpp"

namespace vamor::api {

// ---- input models ----

enum class FieldKind {
    link_id,  // whole number or null; blank gives null
    text,     // text; absent gives the fallback, null is a field error
    gender,   // "男", "女" or "未知"; any other value gives the fallback
    date,     // "YYYY-MM-DD" or null; blank gives null
    whole,    // whole number; blank or null gives the fallback
    amount,   // number; blank or null gives the fallback
};

struct ModelField {
    const char* name;
    FieldKind kind;
    Json fallback = "";
    std::size_t max_chars = 0;  // text: the column's width in code points (0: unlimited)
};

struct InputModel {
    const char* name;
    std::vector<ModelField> fields;
};

extern const InputModel VeteranIn;
extern const InputModel PartyMemberIn;
extern const InputModel DibaoIn;
extern const InputModel TekunIn;
extern const InputModel DisabledIn;

// The record of `body` under `model`: every field of the model, in its order, with the defaults
// filled in and dates as "YYYY-MM-DD". Throws HttpError 422 listing every field error.
Json parse_model(const InputModel& model, const web::Body& body);

// ---- the registry ----

enum class ListLink { resident, household };

struct SpecialKind {
    std::string kind;
    std::string table;
    std::string label;                // the word used in messages, e.g. "军人"
    std::vector<std::string> search;  // columns matched by the list search, in order
    const InputModel* model = nullptr;
    std::vector<std::string> fields;  // written columns, in insert and update order
    bool mask = true;                 // ID-card and phone numbers masked in answers
    std::string detail_field;         // op-log detail of a create
    ListLink link = ListLink::resident;
    bool civil = false;  // a civil-affairs list: its own routes, no export columns

    // "resident_id" or "household_id".
    const char* link_column() const { return link == ListLink::resident ? "resident_id" : "household_id"; }
    bool has_field(std::string_view column) const;
};

// Kind name to description, in registration order. Safe from any thread; the civil-affairs
// module adds its kinds while the service is assembled.
class SpecialRegistry {
public:
    SpecialRegistry();  // the five register lists

    // Adds `kind`, or replaces the entry of the same name in its place.
    void add(SpecialKind kind);
    // The entry of `kind`, or null for a kind that is not registered.
    std::shared_ptr<const SpecialKind> find(std::string_view kind) const;
    std::vector<std::shared_ptr<const SpecialKind>> all() const;

private:
    mutable std::shared_mutex mutex_;
    std::vector<std::shared_ptr<const SpecialKind>> entries_;
};

extern SpecialRegistry SPECIAL;

// The five register lists served by the special-list routes and the export, in their order.
inline constexpr const char* kRegisterListKinds[] = {"veterans", "party_members", "dibao_households",
                                                     "tekun_households", "disabled_persons"};

// ---- status rules (pure) ----

// Text of a stored or sent value: strings as they are, numbers as text, null as empty.
std::string text_value(const Json& v);

inline constexpr const char* kPartyStatuses[] = {"正式党员", "预备党员", "入党积极分子"};
inline constexpr const char* kYoufuLabel = "优抚对象";

// The trimmed text when it is "男", "女" or "未知", else `fallback`.
std::string normalize_gender(const Json& value, std::string_view fallback = "未知");
// One of the three party statuses; aliases such as "预备" or "发展对象" map to theirs, anything
// unknown to "正式党员".
std::string normalize_party_status(const Json& value);
// "现役军人" for "现役" or "现役军人" (trimmed), else "退役军人".
std::string normalize_veteran_status(const Json& value);
bool is_retired_veteran_status(const Json& value);

// Age in full years: from the birth date when it reads as one, else from the ID-card number
// (ages 0 to 120 only); nullopt when neither gives one.
std::optional<int> person_age_years(const Json& birth, const Json& id_card, const id_card::Ymd& today);
// A retired veteran aged 60 or more (age as above). Never stored: computed on every read.
bool is_youfu_veteran(const Json& service_status, const Json& birth, const Json& id_card, const id_card::Ymd& today);

// True for a disability level of grade 1 or 2 ("一级", "Ⅱ级", "2", "等级2"; not "3级" or "12").
bool is_grade_12_disability(std::string_view level);

// ---- database operations (caller's connection) ----

// Adds veterans.service_status on databases from before it (a schema step). Throws what the
// statements throw.
void ensure_veteran_columns(db::Connection& conn);

// A copy of a party-member record with party_status normalised and the branch resolved:
// party_branch_id (non-zero) must name a branch, whose stored name replaces party_branch; else a
// non-blank party_branch names a branch, created when there is none (the party tables come from
// the schema step ensure_party_tables). Throws HttpError 400 "党支部不存在" / "请选择所属党支部".
Json prepare_party_member_data(db::Connection& conn, const Json& record);

// Keeps at most one row of a resident-keyed list (veterans, party_members, disabled_persons) per
// resident. `enabled` absent: nothing; false: deletes the resident's row; true: updates the columns
// of `fields` (in its order) on the row, or inserts resident_id plus them. An id_card in `fields`
// is stored normalised. Throws std::invalid_argument for a kind or column the registry does not
// list for that link.
void upsert_by_resident(db::Connection& conn, std::string_view kind, std::int64_t resident_id,
                        std::optional<bool> enabled, const Json& fields);

// The same for the household lists (dibao_households, tekun_households), keyed by household_id,
// e.g. from the household form.
void upsert_household_list(db::Connection& conn, std::string_view kind, std::int64_t household_id, const Json& fields,
                           std::optional<bool> enabled = true);

// A disabled person as the subsidy periods need them. A resident id of 0 counts as none.
struct DisabilitySubsidy {
    std::optional<std::int64_t> resident_id{};
    std::string name{};
    std::string id_card{};
    std::optional<std::int64_t> household_id{};
    std::string disability_level{};
    double nursing_amount = 0;
    double living_amount = 0;
    std::string source_ref{};  // "residents:<id>" or "disabled_persons:<id>"
};

// Opens, updates or ends the person's "disabled_nursing" and "disabled_living" periods in
// resident_benefits: open while the level is grade 1/2 (zero amounts included), ended with today's
// date otherwise. Periods are found by resident id, else by ID-card number; without either,
// nothing happens. Periods are never deleted.
void sync_disabled_subsidy_benefits(db::Connection& conn, const DisabilitySubsidy& person);

// The answer form of a list row: with `do_mask`, id_card and phone masked unless `plain` (a
// missing value counts as empty text); numbers of columns ending in "amount" as floating point.
Json serialize_row(Json row, bool plain, bool do_mask = true);

}  // namespace vamor::api
