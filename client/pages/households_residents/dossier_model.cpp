/*
 * Turns the service's JSON records into the text lines and filtered lists that the dossier and
 * resident cards show. Most values pass through shown() and then or_text(), which puts a dash or a
 * given word in place of an empty one. Absent house and allowance records are handled before their
 * fields are read, and nothing here keeps state between calls.
 */
#include "client/pages/households_residents/dossier_model.hpp"

#include <algorithm>
#include <cstdlib>

#include "client/pages/households_residents/person_card_model.hpp"
#include "common/change_labels.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

constexpr const char* kSpace = "\u3000";
constexpr const char* kTwoSpaces = "\u3000\u3000";

std::string or_text(const std::string& v, const char* fallback) { return v.empty() ? fallback : v; }

// The separator is added only after a first mark: both flags give 空挂户、人户分离, one flag gives its
// word alone, none gives 无.
std::string marks_text(const Json& household) {
    std::string marks;
    if (truthy(household.value("is_vacant", Json()))) marks = "空挂户";
    if (truthy(household.value("is_separated", Json()))) marks += (marks.empty() ? "" : "、") + std::string("人户分离");
    return marks.empty() ? "无" : marks;
}

std::string start_and_remark(const Json& record) {
    std::string line = "开始：" + or_text(shown(record, "start_date"), "-");
    if (std::string remark = shown(record, "remark"); !remark.empty()) line += std::string(kSpace) + remark;
    return line;
}

}  // namespace

std::vector<std::string> household_lines(const Json& h, std::size_t members) {
    // The received count stands in only when the key is missing; a key that is present with an
    // empty text shows a dash.
    const std::string count = h.contains("member_count") ? or_text(shown(h, "member_count"), "-") : std::to_string(members);
    return {
        "户号：" + or_text(shown(h, "household_no"), "-") + kTwoSpaces + "户主：" + or_text(shown(h, "head_name"), "-") +
            kTwoSpaces + "人口数：" + count,
        "户主耕地：" + land_text(h.value("land_area", Json())) + " 亩" + kTwoSpaces + "村民小组：" +
            or_text(shown(h, "group_name"), "未分组") + kTwoSpaces + "专项：" + or_text(shown(h, "special_tags"), "无"),
        "标记：" + marks_text(h) + kTwoSpaces + "实际住址：" + or_text(shown(h, "actual_address"), "-"),
        "备注：" + or_text(shown(h, "remark"), "-"),
    };
}

std::vector<std::string> house_lines(const Json& house, const Json& household) {
    // Without a house record the section is a single line, taken from the address kept on the
    // household itself.
    if (!house.is_object() || house.empty())
        return {or_text(shown(household, "house_address"), "未关联房屋")};
    std::string address = shown(house, "address");
    // A linked house without its own address borrows the household's before falling back to a
    // dash.
    if (address.empty()) address = shown(household, "house_address");
    return {shown(house, "building") + "栋 " + shown(house, "unit") + "单元 " + shown(house, "room_no"),
            "地址：" + or_text(address, "-")};
}

std::vector<std::string> dibao_lines(const Json& d) {
    // No lines at all, rather than lines of dashes, tell the caller that there is no such
    // allowance.
    if (!d.is_object() || d.empty()) return {};
    return {"类别：" + or_text(shown(d, "category"), "-") + kSpace + "人数：" + shown(d, "member_count") + kSpace + "月金：" +
                shown(d, "monthly_amount"),
            start_and_remark(d)};
}

std::vector<std::string> tekun_lines(const Json& t) {
    if (!t.is_object() || t.empty()) return {};
    return {"供养：" + or_text(shown(t, "support_type"), "-") + kSpace + "月金：" + shown(t, "monthly_amount"),
            start_and_remark(t)};
}

// Two passes keep the received order among the others: ids 3, 5, 7 with focus 5 give 5, 3, 7. A
// focus id that matches nobody leaves the order as received, and no member is dropped.
Json focus_first(const Json& members, std::optional<std::int64_t> focus_rid) {
    if (!members.is_array()) return Json::array();
    Json out = Json::array();
    if (focus_rid)
        for (const Json& m : members)
            if (id_of(m) == focus_rid) out.push_back(m);
    for (const Json& m : members)
        if (!focus_rid || id_of(m) != focus_rid) out.push_back(m);
    return out;
}

std::string visit_line(const Json& v) {
    std::string line;
    // The separator goes before each key but the first, so an empty value still leaves its
    // separator in the line.
    for (const char* key : {"visit_date", "visit_type", "resident_name", "reason"})
        line += (key == std::string("visit_date") ? "" : kSpace) + shown(v, key);
    return line + " → " + shown(v, "result");
}

std::string change_line(const Json& c, bool resident_focus) {
    const std::string field = shown(c, "field_name");
    const std::string old_value = shown(c, "old_value"), new_value = shown(c, "new_value");
    // The field name goes along with each value and its label, so that a coded value can be worded
    // for its field.
    std::string line = shown(c, "created_at") + kSpace + change_action_label(shown(c, "shown_action")) +
                       kSpace + change_field_label(field) + " " + change_value_text(field, old_value, shown(c, "old_label")) +
                       "→" + change_value_text(field, new_value, shown(c, "new_label"));
    if (!resident_focus) line += kSpace + shown(c, "detail");
    return line;
}

namespace {
std::string category_of(const Json& a) { return or_text(shown(a, "category"), "其他"); }
}  // namespace

std::string attachment_button_text(const Json& a) {
    const std::string text = "[" + category_of(a) + "] " + shown(a, "file_name");
    // The limit counts the category and brackets too: a text of 40 characters becomes its first 36
    // plus the ellipsis, one of exactly 36 stays whole.
    return u8_length(text) > 36 ? u8_truncate(text, 36) + "…" : text;
}

std::string attachment_label(const Json& a) {
    return "#" + shown(a, "id") + " [" + category_of(a) + "] " + shown(a, "file_name");
}

Json attachments_of_focus(const Json& attachments, std::int64_t focus_rid) {
    Json out = Json::array();
    if (!attachments.is_array()) return out;
    for (const Json& a : attachments) {
        const std::string type = shown(a, "entity_type");
        // Household attachments pass whoever is in focus; a resident's must match the focus id,
        // and other entity types are left out.
        if (type == "household" || (type == "resident" && id_of(a, "entity_id") == focus_rid)) out.push_back(a);
    }
    return out;
}

}  // namespace vamor::client
