/*
 * Holds the decisions behind the veteran editor: which text fields it has, what its choices start
 * with, which record belongs to a table row and what body is saved. Typed text takes precedence
 * over the stored record, and gender and service status are reduced to fixed values both when
 * presetting and when saving.
 */
#include "client/pages/households_residents/veteran_edit_rules.hpp"

#include "client/pages/households_residents/dossier_model.hpp"
#include "client/pages/households_residents/person_card_model.hpp"
#include "client/pages/households_residents/record_bodies.hpp"
#include "client/shell/page_catalogue.hpp"
#include "common/text.hpp"

namespace vamor::client {

// Built once on the first call and then shared. The tab definition is dereferenced unchecked, so a
// "veterans" entry must exist in the catalogue.
const std::vector<std::pair<std::string, std::string>>& veteran_text_fields() {
    // The person's own fields, then the list's fields as the add form asks them (the type is a choice here).
    static const std::vector<std::pair<std::string, std::string>> fields = [] {
        std::vector<std::pair<std::string, std::string>> out{{"name", "姓名"}, {"id_card", "身份证号"}, {"phone", "手机号"}};
        for (const auto& f : find_tab_def("veterans")->extra_fields)
            if (f.first != "service_status") out.emplace_back(f.first, f.second);
        return out;
    }();
    return fields;
}

namespace {

bool is_active(const std::string& type) { return type == "现役军人" || type == "现役"; }

// A key present in `typed` wins even when its text is empty, so clearing a field saves it blank.
// Only a key that is absent falls back to the record.
std::string typed_or(const std::map<std::string, std::string>& typed, const std::string& key, const Json& record) {
    const auto it = typed.find(key);
    return trim(it != typed.end() ? it->second : shown(record, key));
}

}  // namespace

std::string veteran_type_preset(const Json& record) {
    std::string raw = shown(record, "service_status_raw");
    if (raw.empty()) raw = shown(record, "service_status");
    return is_active(raw) ? "现役军人" : "退役军人";
}

std::string gender_preset(const Json& record) {
    const std::string g = shown(record, "gender");
    return g == "男" || g == "女" || g == "未知" ? g : "未知";
}

std::optional<std::string> id_card_hint(const std::vector<std::string>& row_values) {
    for (const std::string& v : row_values) {
        // Length is counted in characters, not bytes, so Chinese text is measured properly.
        // Reading v[0] needs no empty check, as n is at least 15 here.
        const std::size_t n = u8_length(v);
        if ((n == 15 || n == 18) && v[0] >= '0' && v[0] <= '9') return v;
    }
    return std::nullopt;
}

std::optional<Json> find_veteran(const Json& items, std::int64_t id, const std::optional<std::string>& hint) {
    if (!items.is_array()) return std::nullopt;
    // The id is tried on all rows before the hint is tried on any, so a row with the right id wins
    // over an earlier row that matches only by card number.
    for (const Json& row : items)
        if (id_of(row) == id) return row;
    if (hint)
        for (const Json& row : items)
            if (shown(row, "id_card") == *hint) return row;
    return std::nullopt;
}

Json veteran_body(const Json& record, const std::map<std::string, std::string>& typed) {
    Json body = Json::object();
    std::string name = typed_or(typed, "name", record);
    // Unlike the other texts, a cleared name falls back to the stored one, and to 军人 when that is
    // empty too.
    if (name.empty()) name = shown(record, "name");
    body["name"] = name.empty() ? "军人" : name;
    for (const char* key : {"id_card", "phone"}) body[key] = typed_or(typed, key, record);
    const std::string gender = typed_or(typed, "gender", record);
    body["gender"] = gender == "男" || gender == "女" ? gender : "未知";
    body["service_status"] = is_active(typed_or(typed, "service_status", record)) ? "现役军人" : "退役军人";
    for (const auto& [key, label] : {std::pair{"enlist_date", "入伍时间"}, std::pair{"discharge_date", "退伍时间"}}) {
        const std::string date = typed_or(typed, key, record);
        // A date reading "None" or "NULL" in any letter case is sent as JSON null; other texts go
        // through date_or_null, which gets the label for its error.
        const std::string lower = ascii_lower(date);
        body[key] = lower == "none" || lower == "null" ? Json(nullptr) : date_or_null(date, label);
    }
    for (const char* key : {"military_type", "rank_title", "disability_level", "merit_info", "address", "remark"})
        body[key] = typed_or(typed, key, record);
    body["resident_id"] = record.is_object() ? record.value("resident_id", Json()) : Json();
    return body;
}

}  // namespace vamor::client
