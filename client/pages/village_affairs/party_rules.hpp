// The party page's texts and the bodies its dialogs send, from the records the service answered
// and what was typed: summary line, roster title, table rows, the member form's branch, the
// conversion, member, branch, award and binding bodies. No Tk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/pages/households_residents/record_bodies.hpp"
#include "common/json.hpp"

namespace vamor::client {

// 正式党员, 预备党员, 入党积极分子: the three rosters in the order of the page's segments.
const std::vector<std::string>& party_roster_statuses();
// The status a stored text stands for, as the service reads it ("预备" → 预备党员, "" → 正式党员,
// anything unknown → 正式党员).
std::string normalised_party_status(const std::string& text);

// "支部 {branches} · 名册 {members_total}人（正式 … / 预备 … / 积极分子 …） · 本年优秀评选 {n}".
std::string party_summary_line(const Json& summary);
// "请先在左侧选择党支部" without a branch, else "{branch} · {status}" and "（{count}人）" when counted.
std::string party_roster_title(const std::string& branch, const std::string& status, std::optional<std::size_t> count);

std::vector<std::string> party_branch_row(const Json& branch);  // 支部, 正式, 预备, 积极
std::vector<std::string> party_member_row(const Json& member);  // 编号 … 介绍人
std::vector<std::string> party_award_row(const Json& award);    // 编号 … 备注

// The non-empty names of the loaded branches, in order.
std::vector<std::string> party_branch_names(const Json& branches);
// The member form's 党支部: the branch whose id is the member's party_branch_id, else the branch
// named by its trimmed party_branch, else that text (else `fallback`, the page's branch).
std::string member_branch_preset(const Json& member, const Json& branches, const std::string& fallback);
// The id of the loaded branch named exactly `name`; none for a name that is no branch.
std::optional<std::int64_t> branch_id_named(const Json& branches, const std::string& name);

// PUT /api/party_members/{id} that changes only party_status.
Json party_conversion_body(const Json& member, const std::string& status);
// PUT /api/party_members/{id} of the member form: `texts` holds party_status, join_date, duty,
// introducer, address, remark; `branch` the box's text; the id of the branch of that name or none.
// Throws FormError for a join date that is no date (so do the award and binding bodies for theirs).
Json party_member_edit_body(const Json& member, const Texts& texts, const std::string& branch, const Json& branches);
// POST/PUT /api/party-branches body: the six trimmed texts and sort_order (the edited record's, 0
// for a new branch). Throws FormError "请填写支部名称".
Json party_branch_body(const Texts& texts, const Json& edited);
// POST /api/party-awards body from the prefill record (a roster member or null) and what was
// typed; an empty year is `current_year`, an empty title 优秀党员. Throws FormError for a year that
// is no whole number or a date that is no date.
Json party_award_body(const Json& prefill, const Texts& texts, int current_year);
// The year query of the awards load: the trimmed text when it is all digits, else none.
std::optional<std::string> award_year_param(const std::string& text);

// The binding dialog's presets from the resident's party record.
std::string binding_branch_preset(const std::vector<BranchChoice>& choices, const Json& party);
std::string binding_status_preset(const Json& party);
// PUT /api/residents/{rid} body of the binding: the resident `resident` as read (with its
// `specials`), the party fields chosen, everything else unchanged.
struct BindingChoice {
    std::string branch_label;
    Json branch_id;
    std::string status, join_date, duty;
};
Json party_binding_body(const Json& resident, const BindingChoice& choice);

}  // namespace vamor::client
