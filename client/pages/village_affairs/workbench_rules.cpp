/*
 * Turns the service's JSON answers into ready texts, figures and list filters, so painting code
 * only has to place them. Lookups go through member, which makes a missing key, an explicit null
 * and a non-object look alike; the functions above it then choose the text for a gap. Counts pass
 * through figure_text, both in the cards and in the to-do lines. workbench_cards joins two
 * answers, taking figures from the statistics first and from the workbench answer second. Nothing
 * is kept between calls except constant tables, so the functions can be called in any order.
 */
#include "client/pages/village_affairs/workbench_rules.hpp"

#include "client/pages/village_affairs/grid_dispute_rules.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

constexpr const char* kIdeographicSpace = "\u3000";

// Returns a reference into `obj`, or to one shared null when `obj` is no object or lacks the key.
// Lookups can therefore be chained without checks, but the result must not outlive `obj`, so never
// pass a temporary and keep the reference.
const Json& member(const Json& obj, const char* key) {
    static const Json none;
    if (!obj.is_object()) return none;
    const auto it = obj.find(key);
    return it == obj.end() ? none : *it;
}

// A key holding null counts as missing, so a null figure falls through to the next source just as
// an absent one does.
bool has_value(const Json& obj, const char* key) { return !member(obj, key).is_null(); }

// The workbench's date parts: the year start and month start of `as_of` (YYYY-MM-DD).
std::string year_start(const std::string& as_of) { return as_of.size() >= 10 ? as_of.substr(0, 4) + "-01-01" : ""; }
// Cuts by position and only checks the length: "2024-05-17" gives "2024-05-01" here and
// "2024-01-01" above, while a text shorter than 10 characters gives an empty start.
std::string month_start(const std::string& as_of) { return as_of.size() >= 10 ? as_of.substr(0, 7) + "-01" : ""; }

}  // namespace

// Each candidate is trimmed before it is tested, so a text of blanks alone counts as unset and the
// next one is tried.
std::string wb_intro_text(const Json& org) {
    const std::string intro = trim(string_at(org, "village_intro"));
    if (!intro.empty()) return intro;
    std::string name = trim(string_at(org, "village_name"));
    if (name.empty()) name = trim(string_at(org, "display_title"));
    if (!name.empty()) return "暂无「" + name + "」的村情介绍。管理员可在「系统管理 → 村名设置」中填写。";
    return "暂无村情介绍。管理员可在「系统管理 → 村名设置」中填写本村概况、特色产业、人口规模等。";
}

// The keys double as the member names looked up in the roster answer, so they must match the
// service's spelling. The first four columns fit roster_member_text; group_leaders has entries of
// another shape, read by roster_leader_cells.
const std::vector<RosterColumnKey>& ROSTER_COLUMNS() {
    static const std::vector<RosterColumnKey> columns{{"committee", "村委成员"},
                                                      {"stationed", "驻村干部"},
                                                      {"finance", "理财小组"},
                                                      {"grid", "网格员"},
                                                      {"group_leaders", "组长"}};
    return columns;
}

// Members without a name are skipped before any line break is added, so gaps leave no blank lines.
// The column's default role is dropped as it would only repeat the heading: 网格员 is left out in the
// grid column, yet under committee the same role is shown after the name.
std::string roster_member_text(const Json& roster, const std::string& key) {
    const Json& members = member(roster, key.c_str());
    if (!members.is_array()) return {};
    const std::string fallback = key == "stationed" ? "驻村干部" : key == "grid" ? "网格员" : "";
    std::string text;
    for (const Json& m : members) {
        const std::string name = trim(string_at(m, "name"));
        if (name.empty()) continue;
        std::string role = trim(string_at(m, "role_title"));
        // In columns without a default the role can still be empty after this, which is why the
        // line below tests for both cases.
        if (role.empty()) role = fallback;
        if (!text.empty()) text += "\n";
        text += role.empty() || role == fallback ? name : name + " · " + role;
    }
    return text;
}

// Unlike the member columns, no entry is skipped: a group 一组 without a leader becomes "一组  （未填）"
// with `filled` false, so the vacancy stays visible.
std::vector<LeaderCell> roster_leader_cells(const Json& roster) {
    std::vector<LeaderCell> cells;
    const Json& leaders = member(roster, "group_leaders");
    if (!leaders.is_array()) return cells;
    for (const Json& g : leaders) {
        std::string group = trim(string_at(g, "group"));
        const std::string leader = trim(string_at(g, "leader"));
        if (group.empty()) group = "未设小组";
        cells.push_back({group + "  " + (leader.empty() ? "（未填）" : leader), !leader.empty()});
    }
    return cells;
}

// Fractions are cut off, not rounded: 12.9 becomes "12" and 3.0 becomes "3".
std::string figure_text(const Json& value) {
    if (value.is_null()) return "0";
    if (value.is_number_float()) return std::to_string(static_cast<long long>(value.get<double>()));
    return value_text(value);
}

// Builds the cards in display order, pairing each figure with the page kind and filters of its
// list. A change to what a figure counts needs the matching change to its filters, or the list
// opened will not agree with the number.
std::vector<WbCard> workbench_cards(const Json& stats, const Json& workbench) {
    const bool ok = stats.is_object();
    const Json& fallback = member(workbench, "stats");
    // A figure of /api/stats; `alt` (a key of the workbench's stats) stands in when the key is
    // missing there, or when the statistics failed.
    const auto fig = [&](const char* key, const char* alt = nullptr) -> std::string {
        // has_value must come first: operator[] on a const object may not be used with a missing
        // key.
        if (ok && has_value(stats, key)) return figure_text(stats[key]);
        if (alt && has_value(fallback, alt)) return figure_text(fallback[alt]);
        // Keeps "nothing recorded" apart from "not known": an answer without the key shows 0, a
        // failed one shows the dash. If the statistics failed but the workbench holds visits_month
        // 7, the card still shows 7, because the fallback is tried before this line.
        return ok ? "0" : kNoFigure;
    };
    // Takes the second key from the same answer only when the first is missing there. With
    // `veterans_retired` absent and `veterans` 12 the figure is 12; a present 0 is kept.
    const auto fig_or = [&](const char* key, const char* second) {
        return ok && !has_value(stats, key) && has_value(stats, second) ? fig(second) : fig(key);
    };
    const std::string as_of = string_at(workbench, "as_of");
    const StatFilters living{.life_status = "在世"};
    // Both bounds are filter values for living residents; leaving out `to` sets no upper age, as
    // for 60岁及以上.
    const auto aged = [](std::int64_t from, std::optional<std::int64_t> to = std::nullopt) {
        return StatFilters{.life_status = "在世", .age_min = from, .age_max = to};
    };
    const StatFilters dead{.life_status = "去世"};

    std::vector<WbCard> cards;
    cards.push_back({"户籍人口",
                     {{"在世居民", fig("residents"), "residents", living},
                      {"男", fig("male"), "residents", {.life_status = "在世", .gender = "男"}},
                      {"女", fig("female"), "residents", {.life_status = "在世", .gender = "女"}}}});
    cards.push_back({"年龄结构",
                     {{"0-17岁", fig("age_0_17"), "residents", aged(0, 17)},
                      {"18-35岁", fig("age_18_35"), "residents", aged(18, 35)},
                      {"36-59岁", fig("age_36_59"), "residents", aged(36, 59)},
                      {"60岁及以上", fig("age_60_plus"), "residents", aged(60)}}});
    WbCard elderly{"高龄人员", {}};
    // These brackets overlap, unlike those of the card above: someone aged 85 matches the filters
    // for 60, 70 and 80. The figures must not be added up.
    for (const int years : {60, 70, 80, 90, 100}) {
        const std::string key = "elderly_" + std::to_string(years);
        elderly.entries.push_back({std::to_string(years) + "岁及以上", fig(key.c_str()), "residents", aged(years)});
    }
    cards.push_back(std::move(elderly));
    // The ranges end at the service's `as_of`, not at this computer's date. With "2024-05-17" the
    // year's list runs from 2024-01-01 and the month's from 2024-05-01, both up to 2024-05-17.
    cards.push_back({"死亡人口",
                     {{"已去世", fig("deceased"), "residents", dead},
                      {"今年去世", fig("deceased_year"), "residents",
                       {.life_status = "去世", .death_from = year_start(as_of), .death_to = as_of}},
                      {"本月去世", fig("deceased_month"), "residents",
                       {.life_status = "去世", .death_from = month_start(as_of), .death_to = as_of}}}});
    cards.push_back({"户籍户态",
                     {{"户籍户", fig("households"), "households", {}},
                      {"房屋", fig("houses"), "houses", {}},
                      {"空挂户", fig("vacant_households", "vacant_households"), "households", {.flag = "空挂户"}},
                      {"人户分离", fig("separated_households", "separated_households"), "households",
                       {.flag = "人户分离"}}}});
    WbCard party{"党建", {}};
    // One entry per branch when the statistics list some; with an empty list, or after a failure,
    // the three party statuses take their place, so the card is never without entries.
    const Json& branches = member(stats, "party_branches");
    if (ok && branches.is_array() && !branches.empty()) {
        for (const Json& b : branches) {
            std::string name = trim(string_at(b, "name"));
            if (name.empty()) name = "支部";
            StatFilters f;
            // The type is tested first because reading a text or null as an integer would throw;
            // without an integer id the branch filter stays unset.
            if (member(b, "id").is_number_integer()) f.party_branch_id = b["id"].get<std::int64_t>();
            party.entries.push_back({name, figure_text(member(b, "member_count")), "party_members", f});
        }
    } else {
        party.entries = {{"正式党员", fig("party_full"), "party_members", {.party_status = "正式党员"}},
                         {"预备党员", fig("party_probation"), "party_members", {.party_status = "预备党员"}},
                         {"入党积极分子", fig("party_activist"), "party_members", {.party_status = "入党积极分子"}}};
    }
    cards.push_back(std::move(party));
    cards.push_back({"民政救助",
                     {{"低保户", fig("dibao_households"), "dibao_households", {}},
                      {"特困户", fig("tekun_households"), "tekun_households", {}}}});
    // Title and first label come from the header's constants, which also mark where the
    // special-care tile belongs. Literals here could drift away from them.
    cards.push_back({kYoufuCard,
                     {{kYoufuBefore, fig_or("veterans_retired", "veterans"), "veterans", {.service_status = "退役军人"}},
                      {"现役军人", fig("veterans_active"), "veterans", {.service_status = "现役军人"}},
                      {"残疾人", fig("disabled_persons"), "disabled_persons", {}}}});
    cards.push_back({"巡查记录",
                     {{"本月巡查", fig("visits_month", "visits_month"), "visits", {}},
                      {"今年巡查", fig("visits_year"), "visits", {}},
                      {"累计巡查", fig("visits_total"), "visits", {}}}});
    cards.push_back({"矛盾调解",
                     {{"未办结", fig("disputes_open", "disputes_open"), "disputes", {.status = kOpenDisputes}},
                      {"已办结", fig("disputes_done"), "disputes", {.status = "已办结"}},
                      {"全部调解", fig("disputes_total"), "disputes", {}}}});
    return cards;
}

// Has no fallback in the workbench answer, so a failed statistics request gives the dash.
std::string youfu_figure(const Json& stats) {
    if (!stats.is_object()) return kNoFigure;
    return figure_text(member(stats, "youfu_objects"));
}

// A given `total` wins even when it differs from the number of items sent. The items are counted
// only when it is missing or null: three items without a total give 3.
std::string todo_header(const Json& todos) {
    Json total = member(todos, "total");
    if (total.is_null() && member(todos, "items").is_array()) total = member(todos, "items").size();
    return "待办中心（" + figure_text(total) + "）";
}

// An unknown type is passed through, so a to-do of a new kind still appears, under its raw name.
std::string todo_type_label(const std::string& type) {
    if (type == "dispute") return "调解未办结";
    if (type == "visit_overdue") return "巡查逾期";
    if (type == "need_head") return "待指定户主";
    return type;
}

// A summary of dispute 2 and need_head 1 gives "调解未办结 2", the wide space, then "待指定户主 1". Entries
// with a count of 0 are written too.
std::string todo_summary_line(const Json& todos) {
    const Json& summary = member(todos, "summary");
    if (!summary.is_object()) return {};
    std::string line;
    for (const auto& [type, count] : summary.items()) {
        if (!line.empty()) line += kIdeographicSpace;
        line += todo_type_label(type) + " " + figure_text(count);
    }
    return line;
}

TodoLine todo_line(const Json& item) {
    TodoLine line;
    line.label = todo_type_label(string_at(item, "type"));
    line.title = trim(string_at(item, "title"));
    if (line.title.empty()) line.title = "（无标题）";
    const Json& priority = member(item, "priority");
    // Compared as a number, so 1 and 1.0 are both urgent; the text "1", null and a missing
    // priority are not.
    line.urgent = priority.is_number() && priority.get<double>() == 1;
    return line;
}

// Title and date stay separate so that the title can be shortened without losing the date. The
// wide space belongs to the date part and survives with it.
WbNoticeText wb_notice_text(const Json& notice) {
    const bool pinned = truthy(member(notice, "is_pinned"));
    return {(pinned ? "★ " : "") + string_at(notice, "title"),
            kIdeographicSpace + u8_substr(value_text(member(notice, "created_at")), 0, 10)};
}

std::string notice_meta_line(const Json& notice) {
    return string_at(notice, "author_name") + kIdeographicSpace + value_text(member(notice, "created_at"));
}

}  // namespace vamor::client
