/*
 * Builds the request body, titles and row texts of the village-group screens from form texts and
 * JSON records, each function working from its arguments alone.
 */
#include "client/pages/households_residents/village_group_rules.hpp"

namespace vamor::client {

Json group_body(const Texts& t) {
    // A key missing from the texts reads as empty, so only a missing name stops the form.
    const auto text = [&](const char* key) {
        const auto it = t.find(key);
        return it == t.end() ? std::string() : it->second;
    };
    // Tested before 排序, so a form wrong in both reports the name first.
    if (text("name").empty()) throw FormError("请填写小组名称");
    const auto order = whole_or_null(text("sort_order"), "排序");
    Json b = Json::object();
    for (const char* key : {"name", "code", "leader_name", "phone", "remark"}) b[key] = text(key);
    b["sort_order"] = order.value_or(0);
    return b;
}

std::optional<Json> record_with_id(const Json& items, const std::string& id) {
    if (!items.is_array()) return std::nullopt;
    // Ids are compared as texts, since a table selection gives its id as a string; the first match
    // wins and is returned as a copy.
    for (const Json& item : items)
        if (record_text(item, "id") == id) return item;
    return std::nullopt;
}

std::string group_households_title(const std::string& name, const std::string& id, std::int64_t total) {
    return (name.empty() ? "村民小组#" + id : name) + " · 户籍户（" + std::to_string(total) + "）";
}

std::string group_household_line(const Json& h) {
    return "#" + record_text(h, "id") + "  " + record_text(h, "household_no") + "  " + record_text(h, "head_name") + "  " +
           record_text(h, "house_address");
}

std::string leader_pick_label(const Json& h) {
    std::string address = record_text(h, "house_address");
    if (address.empty()) address = record_text(h, "address");
    return "#" + record_text(h, "id") + " " + record_text(h, "household_no") + " " + record_text(h, "head_name") + " " +
           address;
}

}  // namespace vamor::client
