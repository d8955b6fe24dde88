/*
 * Copies the special sections of a resident form into the list tables and the disability subsidy
 * periods. The party section is resolved first, in a separate call made before the resident row is
 * written, and its result is then handed to the sync step, which needs the resident's id.
 */
#include "api/households_residents/resident_specials.hpp"

#include "api/households_residents/special_lists.hpp"

namespace vamor::api {
namespace {

// name, id_card, phone, gender of the form, then the section's columns in their order.
Json list_fields(const ResidentIn& in, const Json& section) {
    Json out = Json::object();
    out["name"] = in.name;
    out["id_card"] = in.id_card;
    out["phone"] = in.phone;
    out["gender"] = in.gender;
    // Written last, so a section key with the same name as one of the four above replaces it.
    for (const auto& [key, value] : section.items()) out[key] = value;
    return out;
}

}  // namespace

Json prepared_party_section(db::Connection& conn, const ResidentIn& in) {
    if (in.is_party_member == true) return prepare_party_member_data(conn, in.party);
    Json party = in.party;
    // An unticked section is not resolved, but an empty status still gets the default.
    if (party.value("party_status", std::string()).empty()) party["party_status"] = "正式党员";
    return party;
}

void sync_resident_specials(db::Connection& conn, std::int64_t resident_id, const ResidentIn& in,
                            const Json& party_section) {
    Json veteran = in.veteran;
    veteran["service_status"] = normalize_veteran_status(in.veteran.value("service_status", Json()));
    upsert_by_resident(conn, "veterans", resident_id, in.is_veteran, list_fields(in, veteran));
    upsert_by_resident(conn, "party_members", resident_id, in.is_party_member, list_fields(in, party_section));
    upsert_by_resident(conn, "disabled_persons", resident_id, in.is_disabled, list_fields(in, in.disability));
    if (!in.is_disabled) return;
    DisabilitySubsidy person;
    person.resident_id = resident_id;
    person.name = in.name;
    person.id_card = in.id_card;
    person.household_id = in.household_id;
    person.source_ref = "residents:" + std::to_string(resident_id);
    // With the flag false, the level and amounts keep the defaults of DisabilitySubsidy, and the
    // call below still runs so that open periods can be ended.
    if (*in.is_disabled) {
        person.disability_level = in.disability.value("disability_level", std::string());
        person.nursing_amount = in.disability.value("nursing_amount", 0.0);
        person.living_amount = in.disability.value("living_amount", 0.0);
    }
    sync_disabled_subsidy_benefits(conn, person);
}

}  // namespace vamor::api
