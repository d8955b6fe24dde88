/*
 * Turns stored party records and typed form texts into table rows, captions, dialog presets and
 * request bodies. The small helpers at the top fix how a stored value travels back: texts go out
 * as "", ids and dates as null when blank, and the body builders copy what their form does not
 * show through them. Typed fields are trimmed first, and a bad one ends the build with a
 * FormError, so no partial body reaches the caller. Nothing here keeps state between calls apart
 * from constant tables, so the functions can be called in any order.
 */
#include "client/pages/village_affairs/party_rules.hpp"

#include <algorithm>
#include <utility>

#include "common/text.hpp"

namespace vamor::client {
namespace {

std::string text_of(const Json& record, const std::string& key) { return record_text(record, key); }

// A stored text as the body sends it back: an absent text as "".
Json kept_text(const Json& record, const std::string& key) { return text_of(record, key); }

// A stored id or date as the body sends it back: absent or empty as null.
Json kept_value(const Json& record, const std::string& key) {
    // Callers pass null for "no record" (a new branch, an award without a prefill), so the type is
    // checked first. The contains test must also precede the read, because [] on a const Json
    // needs an existing key.
    if (!record.is_object() || !record.contains(key)) return nullptr;
    const Json& v = record[key];
    // A blank string such as "  " becomes null; any other value is returned untouched, with its
    // type and its spaces.
    if (v.is_string() && trim(v.get<std::string>()).empty()) return nullptr;
    return v;
}

std::string count_of(const Json& record, const std::string& key) {
    const std::string t = text_of(record, key);
    // A missing count shows as "0", so summary and table cells never stay blank.
    return t.empty() ? "0" : t;
}

std::string gender_or_unknown(const Json& record) {
    const std::string g = trim(text_of(record, "gender"));
    return g.empty() ? "未知" : g;
}

// The member's identity and the fields neither the conversion nor the member form shows.
Json member_base(const Json& member) {
    Json b = Json::object();
    b["resident_id"] = kept_value(member, "resident_id");
    for (const char* key : {"name", "id_card", "phone"}) b[key] = kept_text(member, key);
    // A blank gender goes out as 未知, not as "", in the member bodies and the binding body alike.
    b["gender"] = gender_or_unknown(member);
    for (const char* key : {"apply_date", "activist_date", "probation_date", "confirmation_date"})
        b[key] = kept_value(member, key);
    return b;
}

}  // namespace

const std::vector<std::string>& party_roster_statuses() {
    // Built on the first call and kept until exit, so the returned reference stays valid for
    // callers that hold it.
    static const std::vector<std::string> statuses{"正式党员", "预备党员", "入党积极分子"};
    return statuses;
}

std::string normalised_party_status(const std::string& text) {
    // The service's alias table: the stored text of older rows and imports.
    static const std::pair<const char*, const char*> aliases[] = {
        {"正式", "正式党员"},       {"正式党员", "正式党员"},         {"预备", "预备党员"},
        {"预备党员", "预备党员"},   {"积极分子", "入党积极分子"},     {"入党积极分子", "入党积极分子"},
        {"极积分子", "入党积极分子"}, {"发展对象", "入党积极分子"},
    };
    // Only the outer spaces are dropped, then the whole text must equal an alias: " 预备 " gives
    // 预备党员, while "预备党员(转)" matches nothing and falls through to 正式党员.
    const std::string t = trim(text);
    for (const auto& [alias, status] : aliases)
        if (t == alias) return status;
    return "正式党员";
}

std::string party_summary_line(const Json& s) {
    return "支部 " + count_of(s, "branches") + " · 名册 " + count_of(s, "members_total") + "人（正式 " +
           count_of(s, "full_members") + " / 预备 " + count_of(s, "probationers") + " / 积极分子 " +
           count_of(s, "activists") + "） · 本年优秀评选 " + count_of(s, "awards_this_year");
}

std::string party_roster_title(const std::string& branch, const std::string& status, std::optional<std::size_t> count) {
    if (branch.empty()) return "请先在左侧选择党支部";
    std::string title = branch + " · " + status;
    // An absent count and a count of zero differ: with no count the suffix is left out, with 0 the
    // title ends in "（0人）".
    if (count) title += "（" + std::to_string(*count) + "人）";
    return title;
}

std::vector<std::string> party_branch_row(const Json& b) {
    return {text_of(b, "name"), count_of(b, "full_count"), count_of(b, "probation_count"), count_of(b, "activist_count")};
}

std::vector<std::string> party_member_row(const Json& m) {
    std::vector<std::string> row;
    // The key order is the column order, with the id first; a change here has to be matched by the
    // table's headings.
    for (const char* key : {"id", "name", "id_card", "phone", "join_date", "duty", "introducer"})
        row.push_back(text_of(m, key));
    return row;
}

std::vector<std::string> party_award_row(const Json& a) {
    std::vector<std::string> row;
    for (const char* key :
         {"id", "award_year", "name", "party_branch", "award_title", "award_level", "award_date", "remark"})
        row.push_back(text_of(a, key));
    return row;
}

std::vector<std::string> party_branch_names(const Json& branches) {
    std::vector<std::string> names;
    if (!branches.is_array()) return names;
    for (const Json& b : branches)
        if (std::string name = text_of(b, "name"); !name.empty()) names.push_back(std::move(name));
    return names;
}

// The id outranks the stored name, so a renamed branch shows its present name: a member with
// party_branch_id 3 and party_branch "一支部" gets "东支部" if branch 3 is now called that.
std::string member_branch_preset(const Json& member, const Json& branches, const std::string& fallback) {
    const std::string id = text_of(member, "party_branch_id");
    const std::string name = trim(text_of(member, "party_branch"));
    if (branches.is_array()) {
        if (!id.empty())
            for (const Json& b : branches)
                if (text_of(b, "id") == id && !text_of(b, "name").empty()) return text_of(b, "name");
        if (!name.empty())
            for (const Json& b : branches)
                if (text_of(b, "name") == name) return name;
    }
    // A stored name that matches no loaded branch is still shown as it is; the fallback serves
    // only members without a branch name.
    return name.empty() ? fallback : name;
}

std::optional<std::int64_t> branch_id_named(const Json& branches, const std::string& name) {
    if (!branches.is_array() || name.empty()) return std::nullopt;
    // The first branch with this name and an integer id wins; one whose id is missing or not an
    // integer is passed over and the search goes on.
    for (const Json& b : branches)
        if (text_of(b, "name") == name && b.contains("id") && b["id"].is_number_integer())
            return b["id"].get<std::int64_t>();
    return std::nullopt;
}

// The body carries the whole member, not just the new status, so each stored field is copied from
// the record first and party_status is set last.
Json party_conversion_body(const Json& member, const std::string& status) {
    Json b = member_base(member);
    b["party_branch"] = kept_text(member, "party_branch");
    b["party_branch_id"] = kept_value(member, "party_branch_id");
    b["join_date"] = kept_value(member, "join_date");
    for (const char* key : {"duty", "introducer", "address", "remark"}) b[key] = kept_text(member, key);
    b["party_status"] = trim(status);
    return b;
}

Json party_member_edit_body(const Json& member, const Texts& texts, const std::string& branch, const Json& branches) {
    const auto text = [&](const char* key) {
        // A key missing from the texts reads like an empty field, so the lookup neither throws nor
        // inserts.
        const auto it = texts.find(key);
        return it == texts.end() ? std::string() : trim(it->second);
    };
    Json b = member_base(member);
    b["party_branch"] = trim(branch);
    // A typed name that is no branch goes without an id: the service makes that branch.
    const auto id = branch_id_named(branches, trim(branch));
    // Without a match the key is left out altogether instead of being sent as null.
    if (id) b["party_branch_id"] = *id;
    b["party_status"] = text("party_status");
    b["join_date"] = date_or_null(text("join_date"), "入党日期");
    for (const char* key : {"duty", "introducer", "address", "remark"}) b[key] = text(key);
    return b;
}

Json party_branch_body(const Texts& texts, const Json& edited) {
    const auto text = [&](const char* key) {
        const auto it = texts.find(key);
        return it == texts.end() ? std::string() : trim(it->second);
    };
    // The test sees the trimmed text, so a name of spaces alone is refused too.
    if (text("name").empty()) throw FormError("请填写支部名称");
    Json b = Json::object();
    for (const char* key : {"name", "code", "secretary_name", "phone", "address", "remark"}) b[key] = text(key);
    // The form shows no order: an edit keeps the stored one, a new branch starts at 0.
    const Json order = kept_value(edited, "sort_order");
    // An edited order of 7 stays 7; a null record, a missing order or a value that is no integer
    // gives 0.
    b["sort_order"] = order.is_number_integer() ? order : Json(0);
    return b;
}

Json party_award_body(const Json& prefill, const Texts& texts, int current_year) {
    const auto text = [&](const char* key) {
        const auto it = texts.find(key);
        return it == texts.end() ? std::string() : trim(it->second);
    };
    const auto year = whole_or_null(text("award_year"), "评选年度");
    Json b = Json::object();
    Json member = kept_value(prefill, "party_member_id");
    // The prefill's own id is used only when it carries no party_member_id: {id: 12} gives 12,
    // {id: 5, party_member_id: 12} also gives 12, and a null prefill leaves the member null.
    if (member.is_null()) member = kept_value(prefill, "id");
    b["party_member_id"] = member;
    b["resident_id"] = kept_value(prefill, "resident_id");
    // These come from the form, whereas the two ids above come from the prefill, so retyping the
    // name does not change which member is linked.
    for (const char* key : {"name", "id_card", "party_branch", "award_level", "remark"}) b[key] = text(key);
    b["award_year"] = year ? *year : current_year;
    const std::string title = text("award_title");
    b["award_title"] = title.empty() ? "优秀党员" : title;
    b["award_date"] = date_or_null(text("award_date"), "表彰日期");
    return b;
}

std::optional<std::string> award_year_param(const std::string& text) {
    const std::string t = trim(text);
    // " 2024 " passes as "2024"; "2024年" or an empty box yields no year. The length is not
    // limited.
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return t;
}

std::string binding_branch_preset(const std::vector<BranchChoice>& choices, const Json& party) {
    const std::string id = text_of(party, "party_branch_id");
    const std::string name = trim(text_of(party, "party_branch"));
    for (const BranchChoice& c : choices) {
        // An entry without an id stands for no real branch, so it must not match by its label.
        if (c.id.is_null()) continue;
        // The choice's id is wrapped in a small record so that both ids become text by the same
        // conversion before they are compared.
        if ((!id.empty() && record_text(Json{{"id", c.id}}, "id") == id) || (!name.empty() && c.name == name))
            return c.name;
    }
    return kNoBranch;
}

std::string binding_status_preset(const Json& party) { return normalised_party_status(text_of(party, "party_status")); }

Json party_binding_body(const Json& resident, const BindingChoice& choice) {
    // Accepts the resident either wrapped under "item" or bare. It must be an object, since
    // value() on the next line throws for other types.
    const Json& item = resident.contains("item") ? resident["item"] : resident;
    const Json specials = resident.value("specials", Json::object());
    const auto special = [&](const char* key) {
        const Json s = specials.is_object() ? specials.value(key, Json()) : Json();
        // Anything but an object becomes null, so is_object() below is the single test for whether
        // the resident has that record.
        return s.is_object() ? s : Json();
    };
    const Json party = special("party_member"), veteran = special("veteran"), disabled = special("disabled");

    Json b = Json::object();
    for (const char* key : {"name", "id_card", "phone", "relation", "ethnicity", "education",
                            "identity_info", "work_info", "remark"})
        b[key] = kept_text(item, key);
    b["birth_date"] = kept_value(item, "birth_date");
    b["gender"] = gender_or_unknown(item);
    b["household_id"] = kept_value(item, "household_id");
    // The flags follow the records found, so binding a party member leaves the veteran and
    // disabled marks as they were.
    b["is_veteran"] = veteran.is_object();
    b["is_disabled"] = disabled.is_object();
    b["is_party_member"] = true;

    b["party_branch_id"] = choice.branch_id;
    b["party_branch"] = choice.branch_label;
    b["party_status"] = choice.status.empty() ? "正式党员" : choice.status;
    b["party_join_date"] = date_or_null(trim(choice.join_date), "入党日期");
    b["party_duty"] = trim(choice.duty);
    // The dialog offers no introducer, address, stage dates or remark, so these are carried over
    // from the existing party record, or go out blank when there is none.
    b["party_introducer"] = kept_text(party, "introducer");
    b["party_address"] = kept_text(party, "address");
    for (const char* key : {"apply_date", "activist_date", "probation_date", "confirmation_date"})
        b[std::string("party_") + key] = kept_value(party, key);
    b["party_remark"] = kept_text(party, "remark");

    // Veteran details are sent only with an existing record; otherwise the body holds just the
    // false flag.
    if (veteran.is_object()) {
        const std::string status = trim(text_of(veteran, "service_status"));
        b["veteran_service_status"] = status.empty() ? "退役军人" : status;
        b["veteran_enlist_date"] = kept_value(veteran, "enlist_date");
        b["veteran_discharge_date"] = kept_value(veteran, "discharge_date");
        for (const char* key : {"military_type", "rank_title", "disability_level", "merit_info", "address", "remark"})
            b[std::string("veteran_") + key] = kept_text(veteran, key);
    }
    if (disabled.is_object()) {
        b["disability_type"] = kept_text(disabled, "disability_type");
        b["disability_level"] = kept_text(disabled, "disability_level");
        b["disability_certificate_no"] = kept_text(disabled, "certificate_no");
        for (const char* key : {"nursing_amount", "living_amount"}) {
            // Amounts are the exception to null for absent: a missing one is sent as 0, while a
            // stored 150 stays 150.
            const Json v = kept_value(disabled, key);
            b[std::string("disability_") + key] = v.is_null() ? Json(0) : v;
        }
        b["disability_address"] = kept_text(disabled, "address");
        b["disability_remark"] = kept_text(disabled, "remark");
    }
    return b;
}

}  // namespace vamor::client
