// What the change-head, split and merge wizards show and send, without Tk: member and household
// choices, the lines of a relation plan, the overrides taken from the screen, the check that a
// preview answer still belongs to the current choice, and the closing texts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace vamor::client {

// A member counts as living when its life status is empty or "在世".
bool is_living_member(const Json& member);
// The living entries of `members`, in their order.
Json living_members(const Json& members);

// Labels of a drop-down and the id each stands for; text that is none of the labels is no choice.
struct LabelChoice {
    std::vector<std::string> labels;
    std::map<std::string, std::int64_t> ids;
    std::optional<std::int64_t> id_of(const std::string& text) const;
};

// "#{id} {name}（{relation}）" (relation "-" when empty).
std::string member_label(const Json& member);
// One label per living member, in order.
LabelChoice member_choice(const Json& living);
// The first living member whose relation is not "户主", else the first; nullopt for none.
std::optional<std::string> default_new_head_label(const Json& living);

// True when `preview` answers for `expected`: the plan's `new_head_id` (change head, split) or
// `from_household.id` (merge). A late answer for an earlier choice must not be shown or sent.
bool preview_matches_head(const Json& preview, std::int64_t expected);
bool preview_matches_from(const Json& preview, std::int64_t expected);

// ---- Change head ----
// "关系预览：有绑定可推算 {linked_count} 人，待确认 {needs_confirm_count} 人（可改）".
std::string plan_heading(const Json& plan);
// "{name}　原:{current_relation}　[{tag}]": tag 新户主, 待确认 or the item's source code.
std::string plan_row_label(const Json& item);
// Member id (text) → trimmed relation of every entry whose text is not blank.
Json relation_overrides(const std::vector<std::pair<std::int64_t, std::string>>& entries);
// "户主已变更为：{head_name}\n已更新关系 {n} 人".
std::string change_head_done_text(const Json& answer);

// ---- Split ----
// "{name}（{relation}）" and "　·{reason}" when a reason is given.
std::string split_candidate_text(const Json& candidate);
// The ticked ids with the chosen head added when it is not among them.
std::vector<std::int64_t> split_take_ids(const std::vector<std::int64_t>& ticked, std::int64_t head);
// "已分户\n新户 #{new_household_id}　户号 {household_no}\n户主：{head_name}".
std::string split_done_text(const Json& answer);

// ---- Merge ----
// "#{id} {household_no}　{head_name}　{member_count}人" for each household but `keep_hid`.
LabelChoice merge_search_choice(const Json& households, std::int64_t keep_hid);

struct HeadPick {
    std::string mode;  // keep | from | resident
    std::optional<std::int64_t> resident_id;
};
struct HeadChoice {
    std::vector<std::string> labels;
    std::map<std::string, HeadPick> picks;
    // The pick of `text`; text that is none of the labels keeps the kept household's head.
    HeadPick pick_of(const std::string& text) const;
};
// 保留现户主 / 改用并入户户主 / 指定：… for every living member of both sides.
HeadChoice merge_head_choice(const Json& preview);
// The binding choices of an incoming member: its current relation ("家属" for none or "户主"),
// then the relation table with "家属", without repeats; the first is the preset.
std::vector<std::string> binding_values(const Json& member);
// "保留：…" / "并入：…" line of one side of the preview.
std::string merge_side_line(const std::string& prefix, const Json& side);
// The last question before the merge.
std::string merge_question(const Json& preview, std::int64_t keep_hid);
// The body of the merge call.
Json merge_body(std::int64_t from_id, const HeadPick& head, const Json& overrides);
// The closing "完成" text; `bound` = number of overrides sent.
std::string merge_done_text(const Json& answer, std::size_t bound);

}  // namespace vamor::client
