/*
 * Turns service answers into table rows, tree nodes and message texts, and form texts into request
 * bodies and queries, without touching a widget. The recycle functions hang together by the row
 * id: recycle_row writes it, recycle_selection matches it against the chosen rows, and the
 * selection then feeds recycle_purge_question. Bad form input leaves visit_body and
 * population_report_params as a FormError before a body or query is returned. The only state kept
 * between calls is the cached list of action labels.
 */
#include "client/pages/households_residents/office_rows.hpp"

#include <unordered_set>

#include "client/dialogs.hpp"
#include "common/change_labels.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

// A key missing from the form reads the same as an empty field.
std::string text_of(const Texts& t, const char* key) {
    const auto it = t.find(key);
    return it == t.end() ? std::string() : it->second;
}

// The first of `keys` that has a value.
std::string first_text(const Json& record, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (std::string v = record_text(record, key); !v.empty()) return v;
    return {};
}

// `name` with `suffix`, unless the name carries it already ("3栋" stays, "3" becomes "3栋").
std::string with_suffix(const std::string& name, const std::string& suffix) {
    // The sizes are compared first because the subtraction is unsigned and would wrap for a name
    // shorter than the suffix. An empty name yields the suffix alone.
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) return name;
    return name + suffix;
}

std::string recycle_type_label(const std::string& entity_type) { return entity_type == "resident" ? "居民" : "户籍户"; }

// The type is part of the id because a resident and a household may share a number: "resident-7"
// and "household-7" stay apart.
std::string recycle_row_id(const Json& item) { return record_text(item, "entity_type") + "-" + record_text(item, "id"); }

// A binned household as the recycle list names it: its number and its head.
std::string household_label(const Json& item) {
    return record_text(item, "household_no") + "\u3000" + record_text(item, "head_name");
}

}  // namespace

tk::Row visit_row(const Json& v) {
    std::vector<std::string> values;
    // Each key pushes one cell, even an empty one, so that later values stay under their headings.
    for (const char* key : {"visit_date", "visit_type", "head_name", "resident_name", "reason", "result", "staff_name",
                            "next_follow_date"})
        values.push_back(record_text(v, key));
    return {std::move(values), {}, record_text(v, "id")};
}

Json visit_body(const Texts& t) {
    // Both ids are parsed before the date is looked at, so with several bad fields the household
    // id is reported first.
    const auto household = whole_or_null(text_of(t, "household_id"), "户籍户ID");
    const auto resident = whole_or_null(text_of(t, "resident_id"), "居民ID");
    const std::string date = text_of(t, "visit_date");
    if (date.empty()) throw FormError("请填写日期");
    const std::string type = text_of(t, "visit_type");
    Json b = Json::object();
    // An id left out is sent as an explicit null, so the key is present in the body either way.
    b["household_id"] = household ? Json(*household) : Json(nullptr);
    b["resident_id"] = resident ? Json(*resident) : Json(nullptr);
    b["visit_date"] = date_or_null(date, "日期");
    b["visit_type"] = type.empty() ? "巡查" : type;
    b["reason"] = text_of(t, "reason");
    b["result"] = text_of(t, "result");
    b["next_follow_date"] = date_or_null(text_of(t, "next_follow_date"), "下次跟进日期");
    b["staff_name"] = text_of(t, "staff_name");
    b["remark"] = text_of(t, "remark");
    return b;
}

// Both value cells pass the raw field name, not its Chinese label, to change_value_text. The
// operator cell shows username when display_name is empty, and the row carries no id.
tk::Row change_log_row(const Json& c) {
    const std::string field = record_text(c, "field_name");
    const std::string old_value = record_text(c, "old_value"), new_value = record_text(c, "new_value");
    return {{record_text(c, "created_at"), change_entity_label(record_text(c, "entity_type")), record_text(c, "entity_id"),
             change_action_label(record_text(c, "shown_action")), change_field_label(field),
             change_value_text(field, old_value, record_text(c, "old_label")),
             change_value_text(field, new_value, record_text(c, "new_label")),
             record_text(c, "detail"), first_text(c, {"display_name", "username"})},
            {},
            {}};
}

const std::vector<std::string>& change_log_actions() {
    // Built once, on the first call. The labels come from change_action_label, as in
    // change_log_row, so a choice reads exactly like the cell it filters.
    static const std::vector<std::string> actions = [] {
        std::vector<std::string> out{kAllActions};
        for (const char* code : {"create", "update", "move_in", "move_out", "decease", "revive", "relation_change"})
            out.push_back(change_action_label(code));
        return out;
    }();
    return actions;
}

// Walks four nested arrays and moves each node into its parent only once its own children are
// complete. A missing array counts as empty, so a building without units is still listed.
std::vector<BuildingNode> building_nodes(const Json& answer) {
    std::vector<BuildingNode> out;
    for (const Json& b : answer.value("items", Json::array())) {
        BuildingNode building{.text = with_suffix(record_text(b, "building"), "栋"), .households = {}, .open = true, .household = {}, .children = {}};
        for (const Json& u : b.value("units", Json::array())) {
            BuildingNode unit{.text = with_suffix(record_text(u, "unit"), "单元"), .households = {}, .open = false, .household = {}, .children = {}};
            for (const Json& r : u.value("rooms", Json::array())) {
                std::string room_no = record_text(r, "room_no");
                // A room without a number is shown by its house_id instead.
                if (room_no.empty()) room_no = record_text(r, "house_id");
                BuildingNode room{.text = "室 " + room_no, .households = {}, .open = false, .household = {}, .children = {}};
                // Collects the room's households for its second column, for example "#7 H1 张三；#8
                // H2 李四"; when it stays empty the room reads 空置.
                std::string listed;
                for (const Json& h : r.value("households", Json::array())) {
                    const std::string id = record_text(h, "id");
                    const std::string head = trim(record_text(h, "head_name"));
                    if (!listed.empty()) listed += "；";
                    listed += "#" + id + " " + record_text(h, "household_no") + " " + head;
                    std::optional<std::int64_t> hid;
                    // Only a JSON integer becomes the id to open; an id of another kind still
                    // shows in the text but leaves the leaf with nothing to open.
                    if (h.contains("id") && h["id"].is_number_integer()) hid = h["id"].get<std::int64_t>();
                    // The room takes the first household that has a usable id, which need not be
                    // the first one listed.
                    if (!room.household) room.household = hid;
                    room.children.push_back({.text = "户 #" + id + " " + head,
                                             .households = record_text(h, "household_no"),
                                             .open = false,
                                             .household = hid,
                                             .children = {}});
                }
                room.households = listed.empty() ? "空置" : listed;
                unit.children.push_back(std::move(room));
            }
            building.children.push_back(std::move(unit));
        }
        out.push_back(std::move(building));
    }
    return out;
}

// Any text other than the two types, 全部 included, asks for everything.
std::string recycle_entity_type(const std::string& choice) {
    if (choice == "居民") return "resident";
    if (choice == "户籍户") return "household";
    return "all";
}

tk::Row recycle_row(const Json& item) {
    const std::string type = record_text(item, "entity_type");
    const bool resident = type == "resident";
    const std::string name = resident ? record_text(item, "name") + "\u3000" + record_text(item, "id_card")
                                      : household_label(item);
    return {{recycle_type_label(type), record_text(item, "id"), name, record_text(item, "deleted_at")}, {}, recycle_row_id(item)};
}

// Walks the list rather than the chosen ids, so the result keeps the list's order and a chosen id
// that is no longer in the list drops out.
RecycleSelection recycle_selection(const Json& items, const std::vector<std::string>& row_ids) {
    const std::unordered_set<std::string> chosen(row_ids.begin(), row_ids.end());
    RecycleSelection out;
    const Json* first = nullptr;
    std::vector<std::string> resident_households;
    for (const Json& item : items) {
        const auto id = id_of(item);
        // A record without a usable numeric id is passed over even when its row is chosen, because
        // the result holds numbers.
        if (!id || !chosen.count(recycle_row_id(item))) continue;
        const bool resident = record_text(item, "entity_type") == "resident";
        (resident ? out.residents : out.households).push_back(*id);
        // A household adds its bin_members; a resident only notes its household_id, since that
        // household may come later in the list. The loops below then subtract: household 7 with 3
        // binned members, one of them chosen too, leaves 3 - 1 = 2.
        if (resident)
            resident_households.push_back(record_text(item, "household_id"));
        else
            out.members += whole_value(item.value("bin_members", Json())).value_or(0);
        if (!first) first = &item;
    }
    // A selected member is purged on its own, before its household.
    for (const std::string& household : resident_households)
        for (const std::int64_t id : out.households)
            if (household == std::to_string(id)) --out.members;
    // With exactly one id collected, `first` is set and points to that very record.
    if (out.residents.size() + out.households.size() == 1) {
        const std::string type = record_text(*first, "entity_type");
        out.only = recycle_type_label(type) + " " + (type == "resident" ? record_text(*first, "name") : household_label(*first)) +
                   "（#" + record_text(*first, "id") + "）";
    }
    return out;
}

std::string recycle_purge_question(const RecycleSelection& selection) {
    // `only` is empty unless one row is chosen, and the counts by type are built just in that
    // case. A type without ids is left out, and "、" is added only between two parts.
    std::string what = selection.only;
    if (what.empty())
        for (const auto& [label, ids] : {std::pair{"居民", &selection.residents}, std::pair{"户籍户", &selection.households}})
            if (!ids->empty()) what += (what.empty() ? "" : "、") + std::string(label) + " " + std::to_string(ids->size()) + " 条";
    if (selection.members > 0) what += "，连同其在回收站的成员 " + std::to_string(selection.members) + " 人";
    return "彻底删除 " + what + "后不可恢复，确认？";
}

std::string recycle_report_line(const std::string& entity_type, const std::string& verb, const Json& answer,
                                const char* count_key) {
    std::string line = recycle_type_label(entity_type) + " " + verb + " " + record_text(answer, count_key);
    // value() works on an object only, so any other answer is taken as having no members.
    const Json members_value = answer.is_object() ? answer.value("members", Json()) : Json();
    if (const auto members = whole_value(members_value).value_or(0); members > 0)
        line += "，连同成员 " + std::to_string(members);
    return line;
}

std::string soft_delete_question(const std::string& kind, std::size_t count) {
    // The kind here is the plural "residents", unlike the entity type "resident" used by the
    // recycle functions; any other text reads as 户籍户.
    return "将 " + std::to_string(count) + " 条" + (kind == "residents" ? "居民" : "户籍户") + "移入回收站？\n可在「回收站」恢复。";
}

std::string soft_delete_failures(const std::vector<std::string>& failures) {
    std::string text;
    // The line break goes before each entry but the first, so the text doesn't end with one.
    for (std::size_t i = 0; i < failures.size() && i < 8; ++i) text += (i ? "\n" : "") + failures[i];
    return text;
}

// Blank fields keep their defaults, while filled ones must pass the range check before the
// narrowing cast. The quarter is checked and sent for a yearly report too, so a quarter of "5" is
// refused there as well.
Params population_report_params(const PopulationChoice& c, int this_year) {
    int year = this_year;
    if (const std::string y = trim(c.year); !y.empty()) {
        const auto v = whole_text(y);
        if (!v || *v < 1 || *v > 9999) throw FormError("年份无效");
        year = static_cast<int>(*v);
    }
    int quarter = 1;
    if (const std::string q = trim(c.quarter); !q.empty()) {
        const auto v = whole_text(q);
        if (!v || *v < 1 || *v > 4) throw FormError("季度无效");
        quarter = static_cast<int>(*v);
    }
    // Any period other than 季报 means a year, and any grouping other than 按网格 means by building.
    return {{"period", c.period == "季报" ? "quarter" : "year"},
            {"year", std::to_string(year)},
            {"quarter", std::to_string(quarter)},
            {"group_by", c.group == "按网格" ? "grid" : "building"}};
}

// Integer division groups the months in threes: 3 gives 2 / 3 + 1 = 1, 4 gives 3 / 3 + 1 = 2, and
// 12 gives 11 / 3 + 1 = 4.
int quarter_of_month(int month) { return (month - 1) / 3 + 1; }

}  // namespace vamor::client
