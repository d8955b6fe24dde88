// The statistic navigation: the one way from a figure to the list behind it. The workbench cards,
// the dashboard, the analytics window, the special-care tile and the one-card page call
// MainPage::stat_goto (or its front wb_open_kind) with a page kind and the statistic's filters; the
// shell shows the page, and 250 ms later sets that page's filters to exactly the statistic's (every
// other filter back to its default) and reloads it. Pages outside the list pages (disputes, the
// one-card page, visits, the change history, grids) set their own filters through the slots of
// MainPage::Hooks::stat_filters, the party roster through Hooks::party_step; an empty slot leaves
// the page's filters as they are and the page is still shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vamor::client {

// A statistic's filters. An absent age or branch id, or an empty text, puts the page's filter back
// to its default (a gender chosen before is gone when a card passes only a life status). The age
// and death-date ranges have no control on the page: they hold until the clerk's next 查询, change
// of a filter or visit from the menu, and the count line names them meanwhile.
struct StatFilters {
    std::string flag{};         // households' mark: 空挂户, 人户分离, 正常户
    std::string life_status{};  // 在世, 去世 or 全部
    std::string gender{};       // 男, 女 or 未知; any other text means all genders (全部性别)
    std::optional<std::int64_t> age_min{}, age_max{};  // inclusive years; 0 is a value
    std::string special{};      // the list's special-list filter (军人, 党建, 残疾人; 低保户, 特困户)
    std::string status{};       // dispute status (disputes) or one-card status (head_card)
    std::string death_from{}, death_to{};  // inclusive YYYY-MM-DD range of death dates
    std::string party_status{};  // 正式党员, 预备党员 or 入党积极分子
    std::optional<std::int64_t> party_branch_id{};
    std::string service_status{};  // veterans' type: 退役军人, 优抚对象 or 现役军人
};

// The kinds outside the list kinds (TAB_DEFS) that the navigation reloads after applying filters;
// any other kind that is not a list kind is only shown.
bool stat_goto_reloads(const std::string& kind);

}  // namespace vamor::client
