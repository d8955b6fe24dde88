/*
 * Turns the texts of the record forms and the rows picked in the special lists into JSON request
 * bodies, and the answers of the duplicate checks into messages. Missing keys read as "" through
 * text_or and record_text. The converters number_or, whole_or_null and date_or_null then map "" to
 * a default or null, and throw a FormError naming the input for text they cannot read. The body
 * builders call them while filling the object, so the first bad field ends the build and no
 * half-filled body gets out. Nothing is remembered between calls, and the current day comes in as
 * a parameter.
 */
#include "client/pages/households_residents/record_bodies.hpp"

#include <cmath>
#include <cstdlib>

#include "client/dialogs.hpp"
#include "common/date_rule.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

// The size test must come first: both sizes are unsigned, so a tail longer than the text would
// wrap the subtraction. For "dibao_start_date" and "date" the comparison starts at 16 - 4 = 12.
bool ends_with(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// "户主耕地面积(亩)" -> "户主耕地面积": messages name the field without the hint in brackets.
std::string plain_label(const std::string& label) {
    // find gives npos, the largest size, for a bracket that is absent. The smaller of the two
    // results is therefore the first bracket present, and with neither, substr keeps the whole
    // label.
    std::size_t cut = label.find('(');
    cut = std::min(cut, label.find("（"));
    return label.substr(0, cut);
}

// Looks up with find, so a key the form never filled reads as "" and is not added to the map.
std::string text_or(const Texts& t, const std::string& key) {
    const auto it = t.find(key);
    return it == t.end() ? std::string() : it->second;
}

// Matches exactly, with no trimming, so resident_body trims the combo text before it gets here.
bool valid_gender(const std::string& g) { return g == "男" || g == "女" || g == "未知"; }

}  // namespace

// Reads loosely typed answers without throwing: anything but an object gives "" for every key.
std::string record_text(const Json& record, const std::string& key) {
    // The key is tested first because operator[] on a const Json must not be given a missing one.
    if (!record.is_object() || !record.contains(key)) return {};
    const Json& v = record[key];
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    // Handled before dump, which would write true and false instead of 1 and 0.
    if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
    // Numbers come out as their digits, 12 as "12"; a nested list or object comes out as its JSON
    // text.
    return v.dump();
}

double number_or(const std::string& text, double fallback, const std::string& label, const std::string& field) {
    if (text.empty()) return fallback;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so the end pointer must reach the end of
    // the text: "12.5x" stops after four characters and is refused. The isfinite test also refuses
    // "nan", "inf" and numbers too large for a double, such as "1e999".
    if (end != text.c_str() + text.size() || !std::isfinite(v)) throw FormError(plain_label(label) + "请填写数字", field);
    return v;
}

std::optional<std::int64_t> whole_or_null(const std::string& text, const std::string& label, const std::string& field) {
    if (text.empty()) return std::nullopt;
    // Empty text has already left as nullopt, so a missing value here means unreadable text and
    // throws. Callers can therefore take nullopt as "nothing typed" and supply a default with
    // value_or.
    const auto v = whole_text(text);
    if (!v) throw FormError(plain_label(label) + "请填写整数", field);
    return v;
}

// Does not run the date rule, so a stored value that would fail it today cannot block an edit of
// other fields.
Json stored_date(const Json& record, const std::string& key) {
    const std::string text = trim(record_text(record, key));
    return text.empty() ? Json(nullptr) : Json(text);
}

Json date_or_null(const std::string& text, const std::string& label, const std::string& field) {
    if (text.empty()) return nullptr;
    // date_problem hands back the sentence to show, or nothing when the text passes; the text then
    // goes out as typed.
    if (const auto problem = date_problem(plain_label(label), text)) throw FormError(*problem, field);
    return text;
}

std::vector<BranchChoice> party_branch_choices_from(const Json& answer) {
    // The prompt is there whatever the answer holds, so the combo has an entry even when the
    // branches could not be read.
    std::vector<BranchChoice> choices{{kNoBranch, nullptr}};
    // The conditional yields a temporary, which the const reference keeps alive for the loop
    // below. An answer that is neither a list nor an object becomes null and ends at the next
    // test.
    const Json& items = answer.is_array() ? answer : answer.is_object() ? answer.value("items", Json::array()) : Json();
    if (!items.is_array()) return choices;
    for (const Json& b : items) {
        // An id must be a JSON integer: an entry with the id "7" as text is skipped.
        if (!b.is_object() || !b.contains("id") || !b["id"].is_number_integer()) continue;
        std::string label = trim(record_text(b, "name"));
        // resident_body finds the id again by this label, so a branch without a name still needs
        // one: id 7 becomes "支部#7".
        if (label.empty()) label = "支部#" + record_text(b, "id");
        choices.push_back({label, b["id"]});
    }
    return choices;
}

// ---- House ----

Json house_body(const Json& typed) {
    // One string with more than blanks in it is enough to send the whole object back unchanged,
    // empty fields included. Values that are not strings do not count as filled.
    for (const auto& [key, value] : typed.items())
        if (value.is_string() && !trim(value.get<std::string>()).empty()) return typed;
    throw FormError("请至少填写一项房屋信息（楼栋、单元、门牌、地址或备注）", "building");
}

// ---- Household ----

std::string group_choice(const Json& group) {
    return record_text(group, "id") + " · " + record_text(group, "name");
}

// Tries the remembered choices first, then the "no group" text, and only then reads the number out
// of the text, so a choice from the list does not depend on how its text is cut.
std::optional<std::int64_t> group_id_for(const std::string& text, const std::map<std::string, std::int64_t>& known) {
    if (const auto it = known.find(text); it != known.end()) return it->second;
    if (text == kNoGroup) return std::nullopt;
    // Undoes group_choice: "12 · 东组" is cut to "12 " and trimmed to "12". Without a dot find gives
    // npos and the whole text is kept, so a typed "12" works too.
    const std::string head = trim(text.substr(0, text.find("·")));
    // Other text yields no group instead of an error, so the household is sent with a null
    // group_id.
    if (!all_digits(head)) return std::nullopt;
    return whole_text(head);
}

bool section_typed(const Texts& t, const std::string& prefix) {
    // The map is sorted, so the keys of one prefix lie side by side. The scan starts at the first
    // key not less than the prefix and stops at the first key that does not begin with it.
    for (auto it = t.lower_bound(prefix); it != t.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        if (!it->second.empty()) return true;
    return false;
}

Json household_body(const Texts& t, bool is_dibao, bool is_tekun, std::optional<std::int64_t> group_id) {
    // Checked before any conversion, so a missing head is reported ahead of a bad number or date.
    if (text_or(t, "head_name").empty()) throw FormError("请填写户主", "head_name");
    const auto text = [&](const char* key) { return text_or(t, key); };
    // What an unticked section holds is not saved: it reads as empty.
    const auto dibao = [&](const char* key) { return is_dibao ? text_or(t, key) : std::string(); };
    const auto tekun = [&](const char* key) { return is_tekun ? text_or(t, key) : std::string(); };
    Json b = Json::object();
    b["household_no"] = text("household_no");
    b["head_name"] = text("head_name");
    b["remark"] = text("remark");
    b["land_area"] = number_or(text("land_area"), 0.0, "户主耕地面积", "land_area");
    const auto house = whole_or_null(text("house_id"), "房屋ID", "house_id");
    b["house_id"] = house ? Json(*house) : Json(nullptr);
    b["group_id"] = group_id ? Json(*group_id) : Json(nullptr);
    b["is_dibao"] = is_dibao;
    b["is_tekun"] = is_tekun;
    for (const char* key : {"dibao_id_card", "dibao_phone", "dibao_category", "dibao_address"}) b[key] = dibao(key);
    // An empty count means one person. With the box unticked the converters receive "", giving
    // count 1, amount 0 and a null date, so leftover text such as "abc" in a hidden section cannot
    // throw.
    b["dibao_member_count"] = whole_or_null(dibao("dibao_member_count"), "保障人数", "dibao_member_count").value_or(1);
    b["dibao_monthly_amount"] = number_or(dibao("dibao_monthly_amount"), 0.0, "月保障金", "dibao_monthly_amount");
    b["dibao_start_date"] = date_or_null(dibao("dibao_start_date"), "低保开始日期", "dibao_start_date");
    for (const char* key : {"tekun_id_card", "tekun_phone", "tekun_support_type", "tekun_address"}) b[key] = tekun(key);
    b["tekun_monthly_amount"] = number_or(tekun("tekun_monthly_amount"), 0.0, "月救助金", "tekun_monthly_amount");
    b["tekun_start_date"] = date_or_null(tekun("tekun_start_date"), "特困开始日期", "tekun_start_date");
    return b;
}

namespace {

// The first duplicate of a check answer that says it exists, else null.
const Json* first_duplicate(const Json& answer) {
    // The result points into `answer`, or at the static object below, so it may be used only while
    // the answer lives.
    if (!answer.is_object() || answer.value("exists", false) != true) return nullptr;
    // Stands in when the answer says exists but lists no items. It is static so that its address
    // stays valid after the return; the message then has an empty id and name.
    static const Json empty = Json::object();
    const auto it = answer.find("items");
    return it != answer.end() && it->is_array() && !it->empty() ? &it->front() : &empty;
}

}  // namespace

std::string household_duplicate_message(const Json& answer) {
    const Json* dup = first_duplicate(answer);
    return dup ? "户号已存在：#" + record_text(*dup, "id") + " " + record_text(*dup, "head_name") : std::string();
}

// ---- Resident ----

IdCardLine read_id_card_line(const std::string& number, const id_card::Ymd& today) {
    IdCardLine line;
    // Birth and gender are set only when the number parses; otherwise they keep their empty
    // defaults. The birth date is stored before the label is built, because the label dereferences
    // it.
    if (const auto info = id_card::parse_id_card(number, today)) {
        line.birth = id_card::iso_text(info->birth);
        line.gender = info->gender;
        line.text = "年龄：" + std::to_string(info->age) + "岁（" + *line.birth + "）";
        line.color_key = "ink";
    } else {
        line.text = "年龄：—（证号无效或不完整）";
        line.color_key = "muted";
    }
    return line;
}

// The service keeps every party record under a branch, activists included, so an activist needs
// one too: hiding the branch for them would make every activist impossible to save.
bool status_has_branch(const std::string& status) {
    // Both the long and the short spelling of each status count; any other text means no branch is
    // sent.
    return status == "正式党员" || status == "预备党员" || status == "正式" || status == "预备" ||
           status == "入党积极分子" || status == "积极分子";
}

// A number that parses decides gender and birth date, whatever the combo says; the typed gender
// and the remembered or stored birth date serve only when it does not. Party fields are blanked
// when their box is unticked, while the veteran and disability texts go out either way.
Json resident_body(const ResidentInput& in, const id_card::Ymd& today) {
    const auto text = [&](const std::string& key) { return text_or(in.texts, key); };
    const bool editing = in.edit_item.is_object();
    Json b = Json::object();
    for (const char* key : {"name", "id_card", "phone"}) b[key] = text(key);
    b["relation"] = trim(in.relation);
    for (const char* key : {"ethnicity", "education", "identity_info", "work_info", "remark"}) b[key] = text(key);

    std::string gender;
    Json birth = nullptr;
    if (const auto info = id_card::parse_id_card(text("id_card"), today)) {
        gender = info->gender;
        birth = id_card::iso_text(info->birth);
    } else {
        gender = trim(in.gender);
        if (gender.empty()) gender = "未知";
        // The last recognised date goes before the stored one, and a new record with neither sends
        // null.
        if (in.remembered_birth)
            birth = *in.remembered_birth;
        else if (editing)
            birth = stored_date(in.edit_item, "birth_date");  // an edit never erases a stored birth date
    }
    if (!valid_gender(gender)) throw FormError("性别请填写：男 / 女 / 未知", "gender");
    b["gender"] = gender;
    b["birth_date"] = birth;
    const auto household = whole_or_null(text("household_id"), "户籍户ID", "household_id");
    b["household_id"] = household ? Json(*household) : Json(nullptr);

    b["is_veteran"] = in.is_veteran;
    const std::string service = trim(in.veteran_service_status);
    // Only the exact text for serving soldiers is kept; everything else, empty included, is sent
    // as retired.
    b["veteran_service_status"] = service == "现役军人" ? "现役军人" : "退役军人";
    b["veteran_enlist_date"] = date_or_null(text("veteran_enlist_date"), "入伍时间", "veteran_enlist_date");
    b["veteran_discharge_date"] = date_or_null(text("veteran_discharge_date"), "退伍时间", "veteran_discharge_date");
    for (const char* key : {"veteran_military_type", "veteran_rank_title", "veteran_disability_level",
                            "veteran_merit_info", "veteran_address"})
        b[key] = text(key);

    b["is_party_member"] = in.is_party_member;
    if (in.is_party_member) {
        std::string status = trim(in.party_status);
        if (status.empty()) status = "正式党员";
        const std::string branch = trim(in.party_branch);
        Json branch_id = nullptr;
        // Branches are matched by their label, and with two of the same name the first one wins. A
        // name that is not in the list leaves the id null.
        for (const auto& choice : in.branches)
            if (choice.name == branch) {
                branch_id = choice.id;
                break;
            }
        // Name and id are sent or cleared together: a status without a branch, an empty combo or
        // the prompt text drops both.
        const bool has_branch = status_has_branch(status) && !branch.empty() && branch != kNoBranch;
        b["party_status"] = status;
        b["party_branch"] = has_branch ? branch : std::string();
        b["party_branch_id"] = has_branch ? branch_id : Json(nullptr);
        b["party_join_date"] = date_or_null(text("party_join_date"), "入党日期", "party_join_date");
        for (const char* key : {"party_duty", "party_introducer", "party_address"}) b[key] = text(key);
    } else {
        b["party_status"] = "";
        b["party_branch"] = "";
        b["party_branch_id"] = nullptr;
        b["party_join_date"] = nullptr;
        for (const char* key : {"party_duty", "party_introducer", "party_address"}) b[key] = "";
    }

    b["is_disabled"] = in.is_disabled;
    for (const char* key : {"disability_type", "disability_level", "disability_certificate_no",
                            "disability_nursing_amount", "disability_living_amount", "disability_address"})
        b[key] = text(key);

    // Only an edit carries these seven keys; a body for a new resident lacks them.
    if (editing) {
        // What the form does not show goes back as stored, so that saving never blanks it.
        for (const char* key : {"veteran_remark", "party_remark", "disability_remark"})
            b[key] = record_text(in.edit_item, key);
        // Dates go through stored_date, so an empty one is sent as null, while an empty remark is
        // sent as "".
        for (const char* key :
             {"party_apply_date", "party_activist_date", "party_probation_date", "party_confirmation_date"})
            b[key] = stored_date(in.edit_item, key);
    }

    // Tested last, so a bad gender, household id or date is reported before a missing name.
    if (text("name").empty()) throw FormError("请填写姓名", "name");
    return b;
}

std::string id_card_duplicate_message(const Json& answer) {
    const Json* dup = first_duplicate(answer);
    return dup ? "身份证号已存在：#" + record_text(*dup, "id") + " " + record_text(*dup, "name") : std::string();
}

// ---- Pickers ----

std::string resident_row_label(const Json& r) {
    return "#" + record_text(r, "id") + " " + record_text(r, "name") + " " + record_text(r, "id_card") + " " +
           record_text(r, "phone");
}

std::string household_row_label(const Json& r) {
    return "#" + record_text(r, "id") + " " + record_text(r, "household_no") + " " + record_text(r, "head_name") + " " +
           record_text(r, "house_address");
}

// Builds in three layers, each writing over the one before: the picked record, the extra values,
// then the overrides.
Json resident_pick_body(const Json& record, const std::vector<ExtraValue>& extras, const Json& overrides) {
    Json b = Json::object();
    b["resident_id"] = record.is_object() && record.contains("id") ? record["id"] : Json(nullptr);
    for (const char* key : {"name", "id_card", "phone"}) b[key] = record_text(record, key);
    // The house's own address: the list's address is a door-plate label with a member count.
    b["address"] = record_text(record, "house_own_address");
    const std::string gender = record_text(record, "gender");
    // A gender outside the three values comes from the record, not from the user, so it is
    // replaced and not reported.
    b["gender"] = valid_gender(gender) ? gender : "未知";
    for (const auto& e : extras) {
        if (e.key == "address" && e.text.empty()) continue;  // the resident's own address stays
        // The ending of the key picks the rule: "date" keys are checked and become null when
        // empty, others go out as text.
        b[e.key] = ends_with(e.key, "date") ? date_or_null(e.text, e.label, e.key) : Json(e.text);
    }
    if (overrides.is_object())
        for (const auto& [key, value] : overrides.items()) b[key] = value;
    return b;
}

Json household_pick_body(const Json& record, const std::vector<ExtraValue>& extras) {
    Json b = Json::object();
    b["household_id"] = record.is_object() && record.contains("id") ? record["id"] : Json(nullptr);
    for (const char* key : {"head_name", "id_card", "phone"}) b[key] = record_text(record, key);
    std::string address = record_text(record, "house_address");
    // The house's address is preferred; the household's own serves only when that is empty.
    if (address.empty()) address = record_text(record, "address");
    b["address"] = address;
    const auto members = record.is_object() ? whole_value(record.value("member_count", Json())) : std::nullopt;
    // A count that is missing, unreadable or 0 is sent as 1.
    b["member_count"] = members && *members != 0 ? *members : 1;
    for (const auto& e : extras) {
        // These keys were filled from the household above, so an empty input must not write over
        // them. An empty member_count is not among them and becomes 1.
        if (e.text.empty() && (e.key == "id_card" || e.key == "phone" || e.key == "address" || e.key == "head_name"))
            continue;
        // Amount keys are sent as numbers, 0 when empty; the remaining branches are tried in turn
        // and plain text is the last resort.
        if (ends_with(e.key, "amount"))
            b[e.key] = number_or(e.text, 0.0, e.label, e.key);
        else if (e.key == "member_count")
            b[e.key] = whole_or_null(e.text, e.label, e.key).value_or(1);
        else if (ends_with(e.key, "date"))
            b[e.key] = date_or_null(e.text, e.label, e.key);
        else
            b[e.key] = e.text;
    }
    return b;
}

}  // namespace vamor::client
