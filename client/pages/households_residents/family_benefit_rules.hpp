// What the family-link and benefit dialogs show and send, worked out without Tk: the candidate
// choices and the relation prefilled for them, the smart suggestions' lines, and the benefit body.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "client/pages/households_residents/record_bodies.hpp"
#include "common/json.hpp"

namespace vamor::client {

// "#{id} {name}（{relation_to_head or -}）", then " ·已关联" or " ·建议:{suggested_relation}".
std::string candidate_choice(const Json& candidate);
// The candidate chosen at first: the first whose choice shows a suggestion, else the first.
std::size_t first_candidate(const Json& candidates);
// The family answer's relation_options, else 配偶, 子, 女, 父, 母, 兄弟, 姐妹, 其他.
std::vector<std::string> relation_options(const Json& family);
// `options` with `suggestion` in front when it is not among them (each option once).
std::vector<std::string> with_suggestion(const std::vector<std::string>& options, const std::string& suggestion);
// The relation a choice starts at: the suggestion, else 子 when offered, else the first option.
std::string initial_relation(const std::vector<std::string>& options, const std::string& suggestion);
// "{name}　→　{relation}　（对方户内关系：{relation_to_head}）", "-" for an empty value.
std::string suggestion_line(const Json& suggestion);

// The benefit types in the order offered; 其他待遇 is the default.
const std::vector<std::string>& benefit_type_choices();
// benefit_type and benefit_label of the type text: the table's type, 户主一卡通 as head_card,
// any other text as `other` labelled with it, an empty text as 其他待遇.
std::pair<std::string, std::string> benefit_type_of(const std::string& text);
// POST /api/benefits body from the dialog's trimmed texts (name, id_card, type, category, amount,
// start_date, end_date, year, remark). Throws FormError "金额请填写数字" / "年度请填写整数" or for
// a date that is no date.
Json benefit_body(std::int64_t resident_id, const Texts& t);

}  // namespace vamor::client
