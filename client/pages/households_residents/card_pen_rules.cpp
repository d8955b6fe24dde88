/*
 * Turns a chip's label into the record key it edits and builds the JSON bodies that save one
 * changed value. It works on strings and Json alone: it sends no request and keeps nothing but a
 * constant table of labels. The resident and household bodies are filled from the current record
 * with the new value put in, because they carry the other columns along with the edited one.
 */
#include "client/pages/households_residents/card_pen_rules.hpp"

#include <map>

#include "client/pages/households_residents/dossier_model.hpp"
#include "client/pages/households_residents/person_card_model.hpp"
#include "client/pages/households_residents/record_bodies.hpp"
#include "client/pages/households_residents/resident_add_rules.hpp"
#include "common/text.hpp"

namespace vamor::client {

std::optional<PenField> pen_field(const std::string& label) {
    // The flags after the key are `household`, then `gender`; those left out are false.
    static const std::map<std::string, PenField> fields{
        {"姓名", {"name"}},
        {"身份证", {"id_card"}},
        {"电话", {"phone"}},
        {"性别", {"gender", false, true}},
        {"民族", {"ethnicity"}},
        {"学历", {"education"}},
        {"身份", {"identity_info"}},
        {"务工信息", {"work_info"}},
        {"户主耕地", {"land_area", true}},
    };
    const auto it = fields.find(trim(label));
    if (it == fields.end()) return std::nullopt;
    return it->second;
}

std::string pen_current_value(const std::string& label, const std::string& chip_value) {
    std::string v = trim(chip_value);
    if (v == "-" || v == "—") return {};
    if (trim(label) == "户主耕地") {
        const std::string unit = "亩";
        // Only a unit at the end is cut, by its length in bytes since the character takes several.
        // The second trim removes the space before it, and a lone "亩" ends as "".
        if (v.size() >= unit.size() && v.compare(v.size() - unit.size(), unit.size(), unit) == 0)
            v = trim(v.substr(0, v.size() - unit.size()));
    }
    return v;
}

std::string pen_gender_preset(const std::string& value) {
    const std::string v = trim(value);
    return v == "男" || v == "女" || v == "未知" ? v : "未知";
}

std::optional<Json> pen_resident_record(const Json& answer) {
    if (!answer.is_object()) return std::nullopt;
    // An empty `item` is passed over, as it holds nothing to fill a body from.
    if (const auto it = answer.find("item"); it != answer.end() && it->is_object() && !it->empty()) return *it;
    if (answer.contains("id") && answer.contains("name")) return answer;
    return std::nullopt;
}

Json pen_resident_body(const Json& record, const Json& specials, const std::string& field, const std::string& value) {
    // The change goes into a copy first, so it passes through the same conversions as the stored
    // values: a `gender` of "x" is sent as 未知.
    Json current = record;
    current[field] = value;
    Json body = Json::object();
    const auto hid = id_of(current, "household_id");
    body["household_id"] = hid ? Json(*hid) : Json(nullptr);
    for (const char* key : {"name", "id_card", "phone", "relation", "ethnicity", "education", "identity_info",
                            "work_info", "remark"})
        body[key] = shown(current, key);
    body["gender"] = pen_gender_preset(shown(current, "gender"));
    // An empty date is sent as null, not as an empty string.
    const std::string birth = shown(current, "birth_date");
    body["birth_date"] = birth.empty() ? Json(nullptr) : Json(birth);
    // The special-list keys exactly as the edit form fills them from the same answer.
    const Json edited = edit_record(Json::object(), specials);
    // Copied last, so a key that also occurs above takes its value from here.
    for (const auto& [key, v] : edited.items()) body[key] = v;
    return body;
}

Json pen_land_body(const std::string& value) { return Json{{"land_area", number_or(trim(value), 0.0, "户主耕地")}}; }

bool pen_renames_head(const Json& record, const std::string& field, const std::string& value) {
    // With a household, relation 户主 and both name and head_name "A", the value " B " is a
    // renaming; "A " is not, since it trims to the same name.
    const std::string name = trim(shown(record, "name")), renamed = trim(value);
    return field == "name" && id_of(record, "household_id") && trim(shown(record, "relation")) == "户主" && !name.empty() &&
           trim(shown(record, "head_name")) == name && !renamed.empty() && renamed != name;
}

Json pen_household_body(const Json& household, const std::string& head_name) {
    const auto id_or_null = [&](const char* key) {
        const auto id = id_of(household, key);
        return id ? Json(*id) : Json(nullptr);
    };
    // A number is passed on unchanged; anything else is read as text, so "3.5" becomes 3.5.
    const Json land = household.value("land_area", Json());
    return Json{{"house_id", id_or_null("house_id")},
                {"household_no", shown(household, "household_no")},
                {"head_name", trim(head_name)},
                {"remark", shown(household, "remark")},
                {"group_id", id_or_null("group_id")},
                {"land_area", land.is_number() ? land : Json(number_or(trim(shown(household, "land_area")), 0.0, "户主耕地"))}};
}

}  // namespace vamor::client
