// The request body of the resident form (create and update), with the special sections that keep
// the veterans, party-member and disabled-person lists in step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/id_card.hpp"
#include "api/storage/db.hpp"
#include "api/web/body.hpp"

namespace vamor::api {

struct ResidentIn {
    std::optional<std::int64_t> household_id;
    std::string name;
    std::string id_card;
    std::string phone;
    std::string gender = "未知";
    std::optional<std::string> birth_date;  // "YYYY-MM-DD"
    std::string relation, ethnicity, education, identity_info, work_info, remark;

    // Three-valued: true puts the resident on the list, false takes them off, absent leaves it.
    std::optional<bool> is_veteran, is_party_member, is_disabled;
    // The list sections under the list tables' column names (veteran_rank_title → rank_title,
    // disability_certificate_no → certificate_no, …), dates as "YYYY-MM-DD" or null.
    Json veteran = Json::object();
    Json party = Json::object();
    Json disability = Json::object();
};

// Reads the body. Throws HttpError 422 listing every field error: an unknown or null gender, an
// unreadable date, a missing name, a value of the wrong kind. The household-list fields (dibao_*,
// tekun_*) are validated and dropped.
ResidentIn parse_resident_in(const web::Body& body);

// The ID-card step: the number normalised (blanks and U+3000 removed, upper case), and for a
// number parse_id_card reads, gender and birth date taken from it. Anything else is unchanged.
ResidentIn apply_id_card_to_resident_body(ResidentIn in, const id_card::Ymd& today);

}  // namespace vamor::api
