/*
 * Turns JSON answers into the texts and rows a list table shows, and group choices into query
 * values. It touches no widget and keeps no state but the cached kind list. Missing fields and
 * records that are not objects read as null and end as empty text. group_choices writes the format
 * that group_id_param reads, so both must keep the same separator.
 */
#include "client/list_page/list_page_rows.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace vamor::client {
namespace {

constexpr const char* kMiddleDot = "\xC2\xB7";  // "·"

// Both 12 and "12" give "12"; any other type gives an empty id.
std::string id_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return value.dump();
    return {};
}

// A missing key, a null value and a non-object all come back as null, so callers need a single
// test.
Json field(const Json& item, const std::string& key) {
    if (!item.is_object()) return nullptr;
    const auto it = item.find(key);
    return it == item.end() ? Json(nullptr) : *it;
}

}  // namespace

std::string record_row_id(const Json& item) { return id_text(field(item, "id")); }

const std::vector<std::string>& LIST_KINDS() {
    static const std::vector<std::string> kinds = [] {
        std::vector<std::string> out;
        // The party page and the four team rosters have pages of their own.
        for (const TabDef& def : TAB_DEFS())
            if (def.team_type.empty() && def.kind != "party_members") out.push_back(def.kind);
        return out;
    }();
    return kinds;
}

// Zero is blanked whether integer or decimal, true becomes "True", and arrays or objects appear as
// their JSON text.
std::string cell_text(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "True" : "";
    if (value.is_number()) return value.get<double>() == 0 ? std::string() : value.dump();
    return value.dump();
}

std::vector<tk::Row> list_rows(const TabDef& def, const Json& items) {
    std::vector<tk::Row> rows;
    if (!items.is_array()) return rows;
    const bool residents = def.kind == "residents";
    // Room for a gap after every second resident is just an estimate; more gaps make the vector
    // grow.
    rows.reserve(items.size() + (residents ? items.size() / 2 : 0));
    Json previous_household;
    int gaps = 0;
    bool first = true;
    for (const Json& item : items) {
        if (residents) {
            // Two records without a household are one run: null equals null.
            const Json household = field(item, "household_id");
            // Only neighbours are compared, so a household's members must arrive next to each
            // other: households 7, 7, 9 give two rows, a gap, one row. The counter keeps gap ids
            // distinct within the table.
            if (!first && household != previous_household)
                rows.push_back({std::vector<std::string>(def.columns.size()), {"hh_gap"}, kGapPrefix + std::to_string(++gaps), false});
            previous_household = household;
        }
        first = false;
        tk::Row row{.values = {}, .tags = {}, .id = record_row_id(item)};
        row.values.reserve(def.columns.size());
        for (const std::string& key : def.columns) {
            // This column is computed, not read from the record: both coordinates must be present.
            if (key == "map_mark")
                row.values.push_back(!field(item, "lat").is_null() && !field(item, "lng").is_null() ? "已标注" : "未标注");
            else
                row.values.push_back(cell_text(field(item, key)));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

int last_page(std::int64_t total) {
    if (total <= 0) return 1;
    // Rounds up in integers: 400 gives 599 / 200 = 2, and 401 gives 600 / 200 = 3.
    return static_cast<int>((total + kListPageSize - 1) / kListPageSize);
}

std::string paging_text(std::int64_t total, int page_no) {
    return fmt::format("共 {} 条 · 第 {}/{} 页", total, page_no, last_page(total));
}

std::optional<std::string> group_id_param(const std::string& choice) {
    const std::string text = trim(choice);
    if (text == "未分组") return "none";
    // "12 · 东组" is cut to "12". Without a dot find returns npos and the whole text is kept, so a
    // typed "12" works too.
    const std::string lead = trim(text.substr(0, text.find(kMiddleDot)));
    if (all_digits(lead)) return lead;
    return std::nullopt;
}

std::vector<std::string> group_choices(const Json& answer) {
    // The fixed entries remain even when the answer has no item list.
    std::vector<std::string> out{"全部小组", "未分组"};
    const Json items = field(answer, "items");
    if (!items.is_array()) return out;
    for (const Json& group : items) {
        const Json name = field(group, "name");
        out.push_back(id_text(field(group, "id")) + " " + kMiddleDot + " " + (name.is_string() ? name.get<std::string>() : ""));
    }
    return out;
}

}  // namespace vamor::client
