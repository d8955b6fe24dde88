/*
 * Turns the four team rosters into what the pages show and what their dialogs send, with no
 * widgets involved. The team type picks a role table; the member's stored JSON and the trimmed
 * dialog texts are then combined into table rows, box choices and request bodies. Grid choices
 * come from the grids answer, are completed for one member's edit, and are turned back from label
 * to id before a body is built. A bad input surfaces as a FormError before a body is returned.
 */
#include "client/pages/village_affairs/team_roster_rules.hpp"

#include <algorithm>
#include <map>

#include "common/text.hpp"

namespace vamor::client {
namespace {

// The table below fills these fields by position, so their order here must match its entries.
struct Team {
    std::string default_role;
    std::vector<std::string> roles;
    std::string title;
};

// A copy of the service's role table: the boxes offer what the service stores.
const Team& team(const std::string& type) {
    // Built on first use and kept, so the references handed out stay valid while the program runs.
    static const std::map<std::string, Team> teams{
        {"committee",
         {"村委委员",
          {"村党组织书记", "村委会主任", "村党组织副书记", "村委会副主任", "村委委员", "监委会主任", "监委会委员",
           "村务监督员", "其他"},
          "村委成员"}},
        {"stationed", {"驻村干部", {"第一书记", "驻村队长", "驻村队员", "驻村干部", "辅警", "其他"}, "驻村干部"}},
        {"finance", {"理财小组成员", {"理财小组组长", "理财小组成员", "其他"}, "理财小组成员"}},
        {"grid", {"网格员", {"网格长", "网格员", "兼职网格员", "其他"}, "网格员"}},
    };
    // An unknown type is served the committee's roles instead of failing.
    const auto it = teams.find(type);
    return it != teams.end() ? it->second : teams.at("committee");
}

// A missing key and an empty text give the same empty string, so callers need only one check.
std::string text(const Texts& texts, const char* key) {
    const auto it = texts.find(key);
    return it == texts.end() ? std::string() : trim(it->second);
}

// Keeps the stored JSON type, so a numeric id goes back as a number; a missing key, or an item
// that is no object, becomes null.
Json stored(const Json& item, const char* key) {
    return item.is_object() && item.contains(key) ? item[key] : Json(nullptr);
}

// Shared by the add and edit bodies. A bad term date throws from here, and the half-filled body is
// dropped with the caller.
void common_fields(Json& b, const Texts& texts) {
    b["duty_desc"] = text(texts, "duty_desc");
    b["term_start"] = date_or_null(text(texts, "term_start"), "任期起");
    b["term_end"] = date_or_null(text(texts, "term_end"), "任期止");
    b["address"] = text(texts, "address");
    b["remark"] = text(texts, "remark");
}

std::string role_or_default(const std::string& team_type, const Texts& texts) {
    const std::string role = text(texts, "role_title");
    return role.empty() ? team_default_role(team_type) : role;
}

}  // namespace

const std::vector<std::string>& team_role_options(const std::string& team_type) { return team(team_type).roles; }
std::string team_default_role(const std::string& team_type) { return team(team_type).default_role; }

// Has its own fallback: an unknown type is called 成员 here, although team() would give it the
// committee's roles.
std::string team_title(const std::string& team_type) {
    static const std::map<std::string, std::string> titles{
        {"committee", "村委成员"}, {"stationed", "驻村干部"}, {"finance", "理财小组成员"}, {"grid", "网格员"}};
    const auto it = titles.find(team_type);
    return it != titles.end() ? it->second : "成员";
}

std::string team_column_heading(const std::string& key) {
    static const std::map<std::string, std::string> headings{
        {"id", "编号"},         {"name", "姓名"},          {"id_card", "身份证"},    {"phone", "手机"},
        {"role_title", "职务"}, {"duty_desc", "分管分工"}, {"grid_name", "负责网格"}, {"term_start", "任期起"},
        {"term_end", "任期止"}, {"is_current_label", "状态"}, {"address", "地址"}};
    const auto it = headings.find(key);
    return it != headings.end() ? it->second : key;
}

std::vector<std::string> team_member_row(const Json& item, const std::vector<std::string>& columns) {
    std::vector<std::string> row;
    for (const std::string& key : columns) {
        if (key == "is_current_label") {
            std::string label = record_text(item, key);
            // The service's own label wins; is_current decides only when that label is empty, and
            // a member without the flag counts as 卸任.
            if (label.empty()) label = truthy(item.value("is_current", Json())) ? "在任" : "卸任";
            row.push_back(label);
        } else {
            row.push_back(record_text(item, key));
        }
    }
    return row;
}

// An empty stored role becomes the team's default, for example 网格员 for "grid". Each default is in
// its own list, so only a stored role can be put in front.
RoleOptions team_role_choice(const std::string& team_type, const std::string& stored_role) {
    RoleOptions c{team_role_options(team_type), trim(stored_role)};
    if (c.preset.empty()) c.preset = team_default_role(team_type);
    // A role outside the list (妇联主席, say) is kept as it is, not turned into 其他.
    if (std::find(c.values.begin(), c.values.end(), c.preset) == c.values.end()) c.values.insert(c.values.begin(), c.preset);
    return c;
}

std::vector<GridChoice> grid_choices_from(const Json& answer) {
    std::vector<GridChoice> choices{{kNoGrid, nullptr}};
    if (!answer.is_object()) return choices;
    Json items = answer.value("items", Json::array());
    // "list" is also tried when "items" is present but empty, not just when it is missing.
    if (!items.is_array() || items.empty()) items = answer.value("list", Json::array());
    if (!items.is_array()) return choices;
    for (const Json& g : items) {
        // A grid without an id could not be sent back, so it is not offered.
        if (!g.is_object() || !g.contains("id")) continue;
        std::string label = record_text(g, "name");
        if (label.empty()) label = "网格#" + record_text(g, "id");
        choices.push_back({label, g["id"]});
    }
    return choices;
}

GridPreset member_grid_preset(std::vector<GridChoice> choices, const Json& item) {
    const std::string id = record_text(item, "grid_id");
    // Ids are compared as text. Moving the vector hands over its storage without moving the
    // elements, so c still refers to a live label when it is copied.
    if (!id.empty())
        for (const GridChoice& c : choices)
            if (!c.id.is_null() && record_text(Json{{"id", c.id}}, "id") == id) return {std::move(choices), c.label};
    // The member's grid is not among the choices, perhaps because the list failed to load. It is
    // added under its stored name, so that saving the dialog unchanged keeps the assignment.
    // Without a name the preset falls back to kNoGrid.
    const std::string name = record_text(item, "grid_name");
    if (!id.empty() && !name.empty()) {
        choices.push_back({name, item["grid_id"]});
        return {std::move(choices), name};
    }
    return {std::move(choices), kNoGrid};
}

// The first choice with the label wins.
Json grid_id_of(const std::vector<GridChoice>& choices, const std::string& label) {
    for (const GridChoice& c : choices)
        if (c.label == label) return c.id;
    return nullptr;
}

Json team_add_body(const std::string& team_type, std::int64_t resident_id, const Texts& texts, const Json& grid_id) {
    Json b{{"resident_id", resident_id}, {"role_title", role_or_default(team_type, texts)}, {"team_type", team_type},
           {"is_current", true}};
    common_fields(b, texts);
    // Other teams send no grid_id key at all, whatever the caller passed.
    if (team_type == "grid") b["grid_id"] = grid_id;
    return b;
}

Json stationed_add_body(const Texts& texts) {
    // The name is checked first, so it is reported before a bad term date.
    if (text(texts, "name").empty()) throw FormError("请填写姓名");
    std::string gender = text(texts, "gender");
    if (gender.empty()) gender = "未知";
    Json b{{"name", text(texts, "name")},
           {"gender", gender},
           {"phone", text(texts, "phone")},
           {"role_title", role_or_default("stationed", texts)},
           {"team_type", "stationed"},
           {"is_current", true}};
    common_fields(b, texts);
    return b;
}

// Fields the dialog does not show, such as resident_id, is_current and sort_order, are carried
// over from the stored item; the texts supply the rest.
Json team_edit_body(const std::string& team_type, const Json& item, const Texts& texts, bool outsider,
                    const std::optional<Json>& grid_id) {
    Json b{{"resident_id", stored(item, "resident_id")},
           {"is_current", truthy(item.value("is_current", Json(true)))},
           {"sort_order", item.value("sort_order", Json(0))},
           {"role_title", role_or_default(team_type, texts)}};
    common_fields(b, texts);
    // No value leaves the key out; a value holding null is sent as null, which is how kNoGrid
    // arrives here.
    if (grid_id) b["grid_id"] = *grid_id;
    if (outsider) {
        b["name"] = text(texts, "name");
        b["phone"] = text(texts, "phone");
        std::string gender = text(texts, "gender");
        b["gender"] = gender.empty() ? "未知" : gender;
    }
    return b;
}

// The dialog is not involved: the values come from the stored item and only is_current is set
// anew. The term dates are not touched, so marking a member former does not fill in term_end.
Json team_toggle_body(const std::string& team_type, const Json& item, bool current) {
    std::string role = trim(record_text(item, "role_title"));
    Json b{{"resident_id", stored(item, "resident_id")},
           {"role_title", role.empty() ? team_default_role(team_type) : role},
           {"duty_desc", record_text(item, "duty_desc")},
           {"grid_id", stored(item, "grid_id")},
           {"term_start", stored_date(item, "term_start")},
           {"term_end", stored_date(item, "term_end")},
           {"address", record_text(item, "address")},
           {"remark", record_text(item, "remark")},
           {"sort_order", item.value("sort_order", Json(0))},
           {"is_current", current}};
    return b;
}

bool team_outsider(const std::string& team_type, const Json& item) {
    return team_type == "stationed" && record_text(item, "resident_id").empty();
}

}  // namespace vamor::client
