/*
 * Turns what a clerk types in the short resident form into values to show, look up and send, and
 * rebuilds a full-form record from a stored resident. quick_id_fields feeds both the preview line
 * and the request body, so the two agree for the same number. The lookups work on lists the caller
 * has already fetched and treat anything but an array as an empty list.
 */
#include "client/pages/households_residents/resident_add_rules.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "client/pages/households_residents/dossier_model.hpp"
#include "client/pages/households_residents/person_card_model.hpp"
#include "common/text.hpp"

namespace vamor::client {

QuickIdFields quick_id_fields(const std::string& typed) {
    std::string s;
    // Spaces and hyphens drop out before the length test, while a final X stays and keeps the
    // count at 18. The cast is needed because isalnum is undefined for negative char values, such
    // as bytes of Chinese text.
    for (char ch : typed)
        if (std::isalnum(static_cast<unsigned char>(ch))) s += ch;
    const auto odd = [](char digit) { return (digit - '0') % 2 == 1 ? "男" : "女"; };
    QuickIdFields f;
    if (s.size() == 18 && all_digits(s.substr(0, 17))) {
        // Characters 6 to 13, counted from 0, hold the date: 19900307 becomes 1990-03-07.
        // Character 16 decides the gender: 3 gives 男, 4 gives 女.
        f.birth = s.substr(6, 4) + "-" + s.substr(10, 2) + "-" + s.substr(12, 2);
        f.gender = odd(s[16]);
    } else if (s.size() == 15 && all_digits(s)) {
        // The 15-digit number has a two-digit year, taken as 19xx: 650412 becomes 1965-04-12. Its
        // last digit decides the gender.
        f.birth = "19" + s.substr(6, 2) + "-" + s.substr(8, 2) + "-" + s.substr(10, 2);
        f.gender = odd(s[14]);
    }
    return f;
}

std::string quick_id_line(const QuickIdFields& f) {
    return "性别 / 出生：" + f.gender + "  /  " + f.birth.value_or("—");
}

HouseholdContext household_context(const Json& rows, std::int64_t hid) {
    if (rows.is_array())
        for (const Json& row : rows)
            if (id_of(row) == hid) return {shown(row, "head_name"), shown(row, "group_name")};
    return {};
}

std::vector<std::string> group_name_choices(const Json& groups) {
    std::vector<std::string> out;
    if (groups.is_array())
        for (const Json& g : groups) {
            const std::string name = shown(g, "name");
            if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
        }
    // The result is never empty, so callers take front() without a check.
    if (out.empty()) out.push_back(kNoGroupChosen);
    return out;
}

std::optional<Json> match_household(const Json& rows, const std::string& head, const std::string& group) {
    if (!rows.is_array()) return std::nullopt;
    std::optional<Json> without_group;
    for (const Json& row : rows) {
        if (shown(row, "head_name") != head) continue;
        const std::string g = shown(row, "group_name");
        if (g == group) return row;
        // The loop goes on because a later row may match exactly: with rows of groups "" and 一组,
        // asking for 一组 returns the second and asking for 二组 the first.
        if (g.empty() && !without_group) without_group = row;
    }
    return without_group;
}

std::string household_not_found(const std::string& head, const std::string& group) {
    std::string text = "未找到户主「" + head + "」";
    if (!group.empty() && group != kNoGroupChosen) text += "（组别：" + group + "）";
    return text + " 的户籍户，请核对后重试或先到「户籍户」建户。";
}

Json quick_resident_body(std::int64_t hid, const QuickResident& r) {
    const QuickIdFields f = quick_id_fields(r.id_card);
    // The number goes out as given, separators included; only gender and date come from its
    // filtered form. A number of another length still yields a body, with 未知 and a null date.
    return Json{{"household_id", hid},      {"name", r.name},
                {"id_card", r.id_card},     {"phone", r.phone},
                {"gender", f.gender},       {"birth_date", f.birth ? Json(*f.birth) : Json(nullptr)},
                {"relation", r.relation},   {"ethnicity", r.ethnicity},
                {"education", ""},          {"identity_info", ""},
                {"work_info", ""},          {"remark", ""}};
}

Json edit_record(const Json& item, const Json& specials) {
    Json out = item.is_object() ? item : Json::object();
    const auto copy = [&](const Json& from, const std::vector<std::pair<const char*, const char*>>& keys) {
        for (const auto& [to, key] : keys) {
            const auto it = from.find(key);
            // Each listed key is written, so a missing or null source value replaces whatever the
            // resident record held under that name with an empty string.
            out[to] = it == from.end() || it->is_null() ? Json("") : *it;
        }
    };
    const Json none = Json::object();
    const Json& s = specials.is_object() ? specials : none;
    if (const Json v = s.value("veteran", Json()); v.is_object() && !v.empty()) {
        out["is_veteran"] = true;
        copy(v, {{"veteran_service_status", "service_status"}, {"veteran_enlist_date", "enlist_date"},
                 {"veteran_discharge_date", "discharge_date"}, {"veteran_military_type", "military_type"},
                 {"veteran_rank_title", "rank_title"}, {"veteran_disability_level", "disability_level"},
                 {"veteran_merit_info", "merit_info"}, {"veteran_address", "address"}, {"veteran_remark", "remark"}});
        // Has to follow copy, which leaves an empty string where the record has no status.
        if (shown(out, "veteran_service_status").empty()) out["veteran_service_status"] = "退役军人";
    }
    if (const Json p = s.value("party_member", Json()); p.is_object() && !p.empty()) {
        out["is_party_member"] = true;
        // Kept out of copy so that a missing branch id stays null instead of becoming an empty
        // string.
        out["party_branch_id"] = p.value("party_branch_id", Json());
        copy(p, {{"party_branch", "party_branch"}, {"party_join_date", "join_date"}, {"party_status", "party_status"},
                 {"party_duty", "duty"}, {"party_introducer", "introducer"}, {"party_address", "address"},
                 {"party_apply_date", "apply_date"}, {"party_activist_date", "activist_date"},
                 {"party_probation_date", "probation_date"}, {"party_confirmation_date", "confirmation_date"},
                 {"party_remark", "remark"}});
        if (shown(out, "party_status").empty()) out["party_status"] = "正式党员";
    }
    if (const Json d = s.value("disabled", Json()); d.is_object() && !d.empty()) {
        out["is_disabled"] = true;
        copy(d, {{"disability_type", "disability_type"}, {"disability_level", "disability_level"},
                 {"disability_certificate_no", "certificate_no"}, {"disability_nursing_amount", "nursing_amount"},
                 {"disability_living_amount", "living_amount"}, {"disability_address", "address"},
                 {"disability_remark", "remark"}});
    }
    return out;
}

}  // namespace vamor::client
