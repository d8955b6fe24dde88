/*
 * Turns the body of the resident form into a ResidentIn, and as a separate step lets the ID-card
 * number decide gender and birth date. The section readers share one web::Fields with the main
 * fields, so errors from the whole form gather there until done() closes the reading. Each section
 * is filled whether or not its flag is set, so the flags, not the section contents, tell what is
 * wanted.
 */
#include "api/households_residents/resident_in.hpp"

#include "api/form_fields.hpp"

namespace vamor::api {
namespace {

Json date_json(web::Fields& f, std::string_view key) {
    // A missing date becomes JSON null, not an empty text.
    const auto d = date_or_null(f, key, true);
    return d ? Json(*d) : Json(nullptr);
}

std::string read_gender(web::Fields& f) {
    // Only an absent field takes the default; a null or an unlisted word that was sent is an
    // error.
    if (!f.has("gender")) return "未知";
    const Json& v = f.raw("gender");
    if (v.is_string()) {
        const auto& g = v.get_ref<const std::string&>();
        if (g == "男" || g == "女" || g == "未知") return g;
    }
    f.add_error("gender", "unexpected value; permitted: '男', '女', '未知'", "value_error.const");
    return "未知";
}

Json read_veteran(web::Fields& f) {
    Json v = Json::object();
    v["service_status"] = f.text("veteran_service_status", "退役军人");
    v["enlist_date"] = date_json(f, "veteran_enlist_date");
    v["discharge_date"] = date_json(f, "veteran_discharge_date");
    for (const char* key : {"military_type", "rank_title", "disability_level", "merit_info", "address", "remark"})
        v[key] = f.text(std::string("veteran_") + key, "");
    return v;
}

Json read_party(web::Fields& f) {
    Json p = Json::object();
    const auto branch_id = f.opt_integer("party_branch_id");
    // The branch id, branch and status keep the party_ prefix in the section, while the keys of
    // the two loops lose it: party_join_date becomes join_date.
    p["party_branch_id"] = branch_id ? Json(*branch_id) : Json(nullptr);
    p["party_branch"] = f.text("party_branch", "");
    for (const char* key : {"join_date", "apply_date", "activist_date", "probation_date", "confirmation_date"})
        p[key] = date_json(f, std::string("party_") + key);
    p["party_status"] = f.text("party_status", "正式党员");
    for (const char* key : {"duty", "introducer", "address", "remark"}) p[key] = f.text(std::string("party_") + key, "");
    return p;
}

Json read_disability(web::Fields& f) {
    Json d = Json::object();
    d["disability_type"] = f.text("disability_type", "");
    // This is the disabled person's own level; the veteran section reads its level from
    // veteran_disability_level, so the two do not collide.
    d["disability_level"] = f.text("disability_level", "");
    d["certificate_no"] = f.text("disability_certificate_no", "");
    d["nursing_amount"] = number_or(f, "disability_nursing_amount", 0.0);
    d["living_amount"] = number_or(f, "disability_living_amount", 0.0);
    d["address"] = f.text("disability_address", "");
    d["remark"] = f.text("disability_remark", "");
    return d;
}

// The household-list sections are part of the form's body; they are checked like the rest so
// that a malformed form is refused as a whole, but only the household list routes store them.
void check_household_sections(web::Fields& f) {
    f.opt_boolean("is_dibao");
    integer_or(f, "dibao_member_count", 1);
    number_or(f, "dibao_monthly_amount", 0.0);
    date_or_null(f, "dibao_start_date", true);
    f.opt_boolean("is_tekun");
    number_or(f, "tekun_monthly_amount", 0.0);
    date_or_null(f, "tekun_start_date", true);
    for (const char* key : {"dibao_category", "dibao_address", "dibao_remark", "tekun_support_type", "tekun_address",
                            "tekun_remark"})
        f.text(key, "");
}

}  // namespace

ResidentIn parse_resident_in(const web::Body& body) {
    web::Fields f(body);
    ResidentIn in;
    in.household_id = row_id(f, "household_id", integer_or_null(f, "household_id"));
    // Read without a default, unlike the other texts, which makes the name required.
    in.name = f.text("name");
    in.id_card = f.text("id_card", "");
    in.phone = f.text("phone", "");
    in.gender = read_gender(f);
    in.birth_date = date_or_null(f, "birth_date", true);
    in.relation = f.text("relation", "");
    in.ethnicity = f.text("ethnicity", "");
    in.education = f.text("education", "");
    in.identity_info = f.text("identity_info", "");
    in.work_info = f.text("work_info", "");
    in.remark = f.text("remark", "");
    in.is_veteran = f.opt_boolean("is_veteran");
    in.veteran = read_veteran(f);
    in.is_party_member = f.opt_boolean("is_party_member");
    in.party = read_party(f);
    in.is_disabled = f.opt_boolean("is_disabled");
    in.disability = read_disability(f);
    check_household_sections(f);
    // Has to come after the last read, the household sections included, since an error added later
    // would not be in the refusal.
    f.done();
    return in;
}

ResidentIn apply_id_card_to_resident_body(ResidentIn in, const id_card::Ymd& today) {
    in.id_card = id_card::normalize_id_card(in.id_card);
    // A readable number wins over the gender and birth date typed into the form. With an
    // unreadable one both stay as sent, though the number itself is still normalised.
    if (const auto info = id_card::parse_id_card(in.id_card, today)) {
        in.gender = info->gender;
        in.birth_date = id_card::iso_text(info->birth);
    }
    return in;
}

}  // namespace vamor::api
