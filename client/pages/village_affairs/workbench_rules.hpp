// What the workbench shows, worked out from the service's answers without Tk: the village
// introduction, the team columns, the ten statistic cards with the list behind each figure, the
// to-do box's lines and the notice box's buttons.
#pragma once

#include <string>
#include <vector>

#include "client/shell/stat_navigation.hpp"
#include "common/json.hpp"

namespace vamor::client {

// The introduction card's text from an organisation record: its trimmed `village_intro`, else the
// note naming the village (`village_name`, else `display_title`), else the general note.
std::string wb_intro_text(const Json& org);

// ---- Teams ---------------------------------------------------------------------------------------

struct RosterColumnKey {
    const char* key;
    const char* heading;
};
// committee 村委成员, stationed 驻村干部, finance 理财小组, grid 网格员, group_leaders 组长.
const std::vector<RosterColumnKey>& ROSTER_COLUMNS();

// One member column's lines "<name> · <role>" (the name alone without a role, or with the
// column's default role in 驻村干部 and 网格员); empty when the column has no named member.
std::string roster_member_text(const Json& roster, const std::string& key);

struct LeaderCell {
    std::string text;  // "<group>  <leader>": 未设小组 for no group, （未填） for no leader
    bool filled = true;  // false: shown muted
};
// The group leaders in order (groups whose name and leader are both empty are left out by the service).
std::vector<LeaderCell> roster_leader_cells(const Json& roster);
inline constexpr const char* kNoLeadersText = "暂无（请在「户籍信息 → 村民小组」填写组长）";

// ---- Statistic cards -----------------------------------------------------------------------------

struct WbEntry {
    std::string label;
    std::string figure;  // "—" when its source failed
    std::string kind;    // the page kind the figure opens
    StatFilters filters;
};
struct WbCard {
    std::string title;
    std::vector<WbEntry> entries;
};

// The figure shown for a failed source.
inline constexpr const char* kNoFigure = "—";

// The ten cards in order. `stats` is the answer of /api/stats (null when it failed), `workbench`
// the answer of /api/workbench (its `stats` give four fallbacks, its `as_of` the death ranges).
std::vector<WbCard> workbench_cards(const Json& stats, const Json& workbench);

// The special-care tile's figure: `youfu_objects` of /api/stats, 0 when missing, "—" when it failed.
std::string youfu_figure(const Json& stats);
// The entry before which the tile stands, in the card 优抚残疾.
inline constexpr const char* kYoufuCard = "优抚残疾";
inline constexpr const char* kYoufuBefore = "退役军人";

// A count as the page shows it: whole numbers as digits, text as it is, null or missing as 0.
std::string figure_text(const Json& value);

// ---- To-dos --------------------------------------------------------------------------------------

// "待办中心（<total>）": the object's `total`, else its number of items, else 0.
std::string todo_header(const Json& todos);
// dispute 调解未办结, visit_overdue 巡查逾期, need_head 待指定户主; any other type as it is.
std::string todo_type_label(const std::string& type);
// "<label> <count>" per summary entry in order, joined by U+3000; empty without entries.
std::string todo_summary_line(const Json& todos);

struct TodoLine {
    std::string label;  // type label
    std::string title;  // trimmed title, or （无标题）
    bool urgent = false;  // priority 1 (an absent priority counts as 9)
};
TodoLine todo_line(const Json& item);

// ---- Notices -------------------------------------------------------------------------------------

// At most this many notices in the box.
inline constexpr std::size_t kWbNotices = 8;
// A notice's button: "★ " for a pinned notice and the title (cut short when the box is narrow),
// then U+3000 and the first 10 characters of `created_at` (always shown).
struct WbNoticeText {
    std::string title, date;
    std::string text() const { return title + date; }
};
WbNoticeText wb_notice_text(const Json& notice);
// "<author_name>　<created_at>" (U+3000 between).
std::string notice_meta_line(const Json& notice);

}  // namespace vamor::client
