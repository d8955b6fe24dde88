/*
 * Turns the service's records into the texts, choices and request bodies of the wizards that
 * change a head, split a household or merge two. Nothing here touches a window or sends a request;
 * the functions work only on their arguments. A choice pairs the labels in display order with a
 * map from label back to id, so a picked text leads to its record. The preview checks compare an
 * answer with the present selection, and merge_body gathers the final picks into one request.
 */
#include "client/pages/households_residents/household_wizard_model.hpp"

#include <algorithm>
#include <set>

#include "client/pages/households_residents/dossier_model.hpp"
#include "client/pages/households_residents/person_card_model.hpp"
#include "client/shell/page_catalogue.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

constexpr const char* kWide = "\u3000";

std::string or_dash(const std::string& text) { return text.empty() ? "-" : text; }

// A count that is absent or blank reads as 0, so that sentences built from it stay whole.
std::string count_text(const Json& record, const std::string& key) {
    const std::string n = shown(record, key);
    return n.empty() ? "0" : n;
}

std::size_t size_of(const Json& list) { return list.is_array() ? list.size() : 0; }

}  // namespace

// A blank status counts as living; any text other than 在世 does not.
bool is_living_member(const Json& member) {
    const std::string status = shown(member, "life_status");
    return status.empty() || status == "在世";
}

// Keeps the order of the input; anything but an array gives an empty array.
Json living_members(const Json& members) {
    Json out = Json::array();
    if (members.is_array())
        for (const Json& m : members)
            if (is_living_member(m)) out.push_back(m);
    return out;
}

// Gives nothing for a text that is not one of the labels, so callers must handle that case.
std::optional<std::int64_t> LabelChoice::id_of(const std::string& text) const {
    const auto it = ids.find(text);
    if (it == ids.end()) return std::nullopt;
    return it->second;
}

// Id 12, name 甲 and relation 长子 give "#12 甲（长子）". The id keeps members of the same name apart, and
// a blank relation shows as "-".
std::string member_label(const Json& member) {
    return "#" + shown(member, "id") + " " + shown(member, "name") + "（" + or_dash(shown(member, "relation")) + "）";
}

// Members without an id are left out, as they could not be sent back. A label enters the list only
// when the map accepts it, so the list and the map hold the same labels.
LabelChoice member_choice(const Json& living) {
    LabelChoice c;
    for (const Json& m : living) {
        const auto id = client::id_of(m);
        if (!id) continue;
        const std::string label = member_label(m);
        if (c.ids.emplace(label, *id).second) c.labels.push_back(label);
    }
    return c;
}

// Proposes the first member who is not the head, or the head when nobody else is there. The text
// comes from member_label, so it matches the entry member_choice makes for that member.
std::optional<std::string> default_new_head_label(const Json& living) {
    if (!living.is_array() || living.empty()) return std::nullopt;
    for (const Json& m : living)
        if (shown(m, "relation") != "户主") return member_label(m);
    return member_label(living.front());
}

// A preview without the id compares unequal to any expected value, so it counts as not matching.
bool preview_matches_head(const Json& preview, std::int64_t expected) {
    return client::id_of(preview, "new_head_id") == expected;
}

bool preview_matches_from(const Json& preview, std::int64_t expected) {
    // The object test must come first, because value() throws on JSON that is not an object.
    return preview.is_object() && client::id_of(preview.value("from_household", Json::object())) == expected;
}

std::string plan_heading(const Json& plan) {
    return "关系预览：有绑定可推算 " + count_text(plan, "linked_count") + " 人，待确认 " +
           count_text(plan, "needs_confirm_count") + " 人（可改）";
}

std::string plan_row_label(const Json& item) {
    // The new head's tag wins over 待确认: an item with both marks shows [新户主]. Only an item with
    // neither shows its source.
    const std::string tag = truthy(item.value("is_new_head", Json())) ? "新户主"
                            : truthy(item.value("needs_confirm", Json())) ? "待确认"
                                                                           : shown(item, "source");
    return shown(item, "name") + kWide + "原:" + or_dash(shown(item, "current_relation")) + kWide + "[" + tag + "]";
}

// Blank entries are dropped and the others trimmed: {7, " 长子 "} and {8, " "} give {"7": "长子"}. The
// ids become strings because JSON object keys are strings.
Json relation_overrides(const std::vector<std::pair<std::int64_t, std::string>>& entries) {
    Json out = Json::object();
    for (const auto& [id, text] : entries)
        if (const std::string t = trim(text); !t.empty()) out[std::to_string(id)] = t;
    return out;
}

std::string change_head_done_text(const Json& answer) {
    return "户主已变更为：" + shown(answer, "head_name") + "\n已更新关系 " +
           std::to_string(size_of(answer.value("updated", Json()))) + " 人";
}

std::string split_candidate_text(const Json& candidate) {
    std::string text = shown(candidate, "name") + "（" + or_dash(shown(candidate, "relation")) + "）";
    if (const std::string reason = shown(candidate, "reason"); !reason.empty()) text += std::string(kWide) + "·" + reason;
    return text;
}

// The new head always belongs to the members taken, ticked or not: ticked 3 and 5 with head 9 give
// 3, 5, 9, while head 5 adds nothing.
std::vector<std::int64_t> split_take_ids(const std::vector<std::int64_t>& ticked, std::int64_t head) {
    std::vector<std::int64_t> take = ticked;
    if (std::find(take.begin(), take.end(), head) == take.end()) take.push_back(head);
    return take;
}

std::string split_done_text(const Json& answer) {
    return "已分户\n新户 #" + shown(answer, "new_household_id") + kWide + "户号 " + shown(answer, "household_no") +
           "\n户主：" + shown(answer, "head_name");
}

// Leaves out the household being kept, so it cannot be merged into itself, and records without an
// id.
LabelChoice merge_search_choice(const Json& households, std::int64_t keep_hid) {
    LabelChoice c;
    if (!households.is_array()) return c;
    for (const Json& h : households) {
        const auto id = client::id_of(h);
        if (!id || *id == keep_hid) continue;
        const std::string label = "#" + std::to_string(*id) + " " + shown(h, "household_no") + kWide +
                                  or_dash(shown(h, "head_name")) + kWide + count_text(h, "member_count") + "人";
        if (c.ids.emplace(label, *id).second) c.labels.push_back(label);
    }
    return c;
}

// A text that matches no label falls back to keeping the present head.
HeadPick HeadChoice::pick_of(const std::string& text) const {
    const auto it = picks.find(text);
    return it == picks.end() ? HeadPick{"keep", std::nullopt} : it->second;
}

// The two general choices come first, then the living members of the kept household, then those of
// the incoming one. A repeated label is added once, with its first pick.
HeadChoice merge_head_choice(const Json& preview) {
    HeadChoice c;
    const auto add = [&c](const std::string& label, HeadPick pick) {
        if (c.picks.emplace(label, std::move(pick)).second) c.labels.push_back(label);
    };
    add("保留现户主（" + or_dash(shown(preview.value("keep_household", Json::object()), "head_name")) + "）", {"keep", {}});
    add("改用并入户户主（" + or_dash(shown(preview.value("from_household", Json::object()), "head_name")) + "）",
        {"from", {}});
    for (const char* side : {"keep_members", "from_members"})
        for (const Json& m : living_members(preview.value(side, Json::array())))
            if (const auto id = client::id_of(m))
                add("指定：#" + std::to_string(*id) + " " + shown(m, "name") + "（" + or_dash(shown(m, "relation")) + "）",
                    {"resident", *id});
    return c;
}

std::vector<std::string> binding_values(const Json& member) {
    std::string current = shown(member, "relation");
    // A member without a relation, or one who was a head, starts as 家属. That value leads the list,
    // and `seen` stops the table from repeating it: 长子 comes first and is skipped later.
    if (current.empty() || current == "户主") current = "家属";
    std::vector<std::string> out{current};
    std::set<std::string> seen{current};
    // This is a copy, so adding 家属 when it is missing does not change the shared options.
    std::vector<std::string> table = HEAD_RELATION_OPTIONS();
    if (std::find(table.begin(), table.end(), "家属") == table.end()) table.push_back("家属");
    for (const auto& r : table)
        if (seen.insert(r).second) out.push_back(r);
    return out;
}

std::string merge_side_line(const std::string& prefix, const Json& side) {
    return prefix + "：#" + shown(side, "id") + " " + shown(side, "household_no") + kWide + "户主 " +
           or_dash(shown(side, "head_name")) + kWide + "在世 " + count_text(side, "member_count") + " 人";
}

std::string merge_question(const Json& preview, std::int64_t keep_hid) {
    const Json from = preview.value("from_household", Json::object());
    return "将 #" + shown(from, "id") + "（" + shown(from, "household_no") + " / " + shown(from, "head_name") +
           "） 整户并入 #" + std::to_string(keep_hid) + "，并写入关系绑定，原户入回收站。确定？";
}

Json merge_body(std::int64_t from_id, const HeadPick& head, const Json& overrides) {
    Json body{{"from_household_id", from_id}, {"keep_head_mode", head.mode}};
    // The resident id is sent only with the mode that names a resident: {"resident", 12} adds
    // keep_head_resident_id 12, while "keep" and "from" send the mode alone.
    if (head.mode == "resident" && head.resident_id) body["keep_head_resident_id"] = *head.resident_id;
    body["recalc_from_links"] = false;
    body["soft_delete_empty"] = true;
    body["relation_overrides"] = overrides;
    body["create_links_to_head"] = true;
    return body;
}

// `bound` is the caller's count, not part of the answer. The links and the recycle bin are
// mentioned only when the answer reports them, and each warning that is a string gets its own
// line.
std::string merge_done_text(const Json& answer, std::size_t bound) {
    std::string text = "已合户\n迁入 " + count_text(answer, "moved_count") + " 人" + kWide + "户主：" +
                       shown(answer, "head_name") + "\n关系绑定 " + std::to_string(bound) + " 人";
    if (const std::size_t links = size_of(answer.value("links_created", Json())); links > 0)
        text += std::string(kWide) + "亲属链接 " + std::to_string(links) + " 条";
    if (truthy(answer.value("from_soft_deleted", Json()))) text += std::string(kWide) + "并入户已入回收站";
    for (const Json& w : answer.value("special_warnings", Json::array()))
        if (w.is_string()) text += "\n" + w.get<std::string>();
    return text;
}

}  // namespace vamor::client
