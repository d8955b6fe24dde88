// The rules of the village affairs pages without Tk: what the workbench, the dashboard, the
// analytics window, the notice page and the quality pages show, and the list behind each figure.
#include <gtest/gtest.h>

#include "client/pages/village_affairs/analytics_rules.hpp"
#include "client/pages/village_affairs/dashboard_rules.hpp"
#include "client/pages/village_affairs/notice_rules.hpp"
#include "client/pages/village_affairs/quality_rules.hpp"
#include "client/pages/village_affairs/workbench_rules.hpp"

namespace vamor::client {
namespace {

// Returns a reference into `cards`, so that vector must outlive the result. A missing card or
// label throws, so a renamed one ends the test instead of comparing against the wrong entry. Of
// equal labels on one card, the first wins.
const WbEntry& entry(const std::vector<WbCard>& cards, const std::string& card, const std::string& label) {
    for (const WbCard& c : cards)
        if (c.title == card)
            for (const WbEntry& e : c.entries)
                if (e.label == label) return e;
    throw std::runtime_error("no entry " + card + "/" + label);
}

// The fallback runs in steps: the trimmed introduction, then a hint naming the village, then a
// general hint. A blank introduction counts as missing, and an empty `village_name` gives way to
// `display_title`.
TEST(WorkbenchRules, IntroductionFallsBackToTheVillageName) {
    EXPECT_EQ(wb_intro_text(Json{{"village_intro", "  本村盛产茶叶  "}, {"village_name", "东山村"}}), "本村盛产茶叶");
    EXPECT_EQ(wb_intro_text(Json{{"village_intro", " "}, {"village_name", ""}, {"display_title", "西岭村"}}),
              "暂无「西岭村」的村情介绍。管理员可在「系统管理 → 村名设置」中填写。");
    EXPECT_EQ(wb_intro_text(Json::object()),
              "暂无村情介绍。管理员可在「系统管理 → 村名设置」中填写本村概况、特色产业、人口规模等。");
}

TEST(WorkbenchRules, TeamLinesShowRolesExceptTheColumnsDefault) {
    const Json roster{
        {"committee", {{{"name", "张书记"}, {"role_title", "书记"}}, {{"name", "李四"}, {"role_title", ""}}, {{"name", " "}}}},
        {"stationed", {{{"name", "王五"}, {"role_title", ""}}, {{"name", "赵六"}, {"role_title", "第一书记"}}}},
        {"grid", {{{"name", "钱七"}, {"role_title", "网格员"}}}},
        {"finance", Json::array()},
        {"group_leaders", {{{"group", ""}, {"leader", "孙八"}}, {{"group", "二组"}, {"leader", ""}}}}};
    // The member whose name is blank is dropped, and an empty role leaves the name without its
    // separator.
    EXPECT_EQ(roster_member_text(roster, "committee"), "张书记 · 书记\n李四");
    EXPECT_EQ(roster_member_text(roster, "stationed"), "王五\n赵六 · 第一书记");
    // 网格员 is this column's default role, so the name stands alone. The same field holding 书记 in
    // the committee column is printed.
    EXPECT_EQ(roster_member_text(roster, "grid"), "钱七");
    EXPECT_EQ(roster_member_text(roster, "finance"), "");
    // A leader cell survives when either half is missing. `filled` follows the leader and not the
    // group: the first cell has no group yet counts as filled, the second has a group but no
    // leader and does not.
    const auto cells = roster_leader_cells(roster);
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0].text, "未设小组  孙八");
    EXPECT_TRUE(cells[0].filled);
    EXPECT_EQ(cells[1].text, "二组  （未填）");
    EXPECT_FALSE(cells[1].filled);
    EXPECT_TRUE(roster_leader_cells(Json::object()).empty());
}

TEST(WorkbenchRules, CardsOpenTheirListsWithTheStatisticsFilters) {
    // Many keys are left out on purpose, so that the table below can show a missing figure as 0.
    // `party_branches` is present but empty, which keeps the party card on its statuses.
    const Json stats{{"residents", 120}, {"male", 60}, {"age_0_17", 0}, {"elderly_90", 3}, {"deceased_month", 2},
                     {"veterans", 9}, {"vacant_households", 4}, {"party_branches", Json::array()}, {"youfu_objects", 5}};
    // `as_of` closes the death ranges, and the nested `stats` supplies figures that the statistics
    // answer above does not have.
    const Json workbench{{"as_of", "2026-03-15"}, {"stats", {{"separated_households", 7}, {"visits_month", 11}}}};
    const auto cards = workbench_cards(stats, workbench);
    ASSERT_EQ(cards.size(), 10u);
    EXPECT_EQ(cards.front().title, "户籍人口");
    EXPECT_EQ(cards.back().title, "矛盾调解");
    // Each row names an entry with its figure, the list it opens and that list's filters. Filter
    // fields not named here keep their defaults, so the comparisons below also catch a filter that
    // was set without need.
    const struct {
        const char *card, *label, *figure, *kind;
        StatFilters f;
    } cases[] = {
        {"户籍人口", "男", "60", "residents", {.life_status = "在世", .gender = "男"}},
        {"户籍人口", "女", "0", "residents", {.life_status = "在世", .gender = "女"}},  // missing key: 0
        {"年龄结构", "0-17岁", "0", "residents", {.life_status = "在世", .age_min = 0, .age_max = 17}},
        {"年龄结构", "60岁及以上", "0", "residents", {.life_status = "在世", .age_min = 60}},
        {"高龄人员", "90岁及以上", "3", "residents", {.life_status = "在世", .age_min = 90}},
        {"死亡人口", "本月去世", "2", "residents",
         {.life_status = "去世", .death_from = "2026-03-01", .death_to = "2026-03-15"}},
        {"死亡人口", "今年去世", "0", "residents",
         {.life_status = "去世", .death_from = "2026-01-01", .death_to = "2026-03-15"}},
        {"户籍户态", "空挂户", "4", "households", {.flag = "空挂户"}},
        {"户籍户态", "人户分离", "7", "households", {.flag = "人户分离"}},  // the workbench's figure
        {"党建", "预备党员", "0", "party_members", {.party_status = "预备党员"}},
        {"优抚残疾", "退役军人", "9", "veterans", {.service_status = "退役军人"}},  // `veterans` stands in
        {"巡查记录", "本月巡查", "11", "visits", {}},
        {"矛盾调解", "已办结", "0", "disputes", {.status = "已办结"}},
        {"矛盾调解", "未办结", "0", "disputes", {.status = "未办结"}},
    };
    // The filters are compared field by field, so a failure names the field as well as the label.
    // `party_branch_id` is not among them; PartyBranchesReplaceTheStatuses checks it.
    for (const auto& c : cases) {
        const WbEntry& e = entry(cards, c.card, c.label);
        EXPECT_EQ(e.figure, c.figure) << c.label;
        EXPECT_EQ(e.kind, c.kind) << c.label;
        EXPECT_EQ(e.filters.life_status, c.f.life_status) << c.label;
        EXPECT_EQ(e.filters.gender, c.f.gender) << c.label;
        EXPECT_EQ(e.filters.age_min, c.f.age_min) << c.label;
        EXPECT_EQ(e.filters.age_max, c.f.age_max) << c.label;
        // Both ranges end on `as_of`. With 2026-03-15 the month starts on 2026-03-01 and the year
        // on 2026-01-01.
        EXPECT_EQ(e.filters.death_from, c.f.death_from) << c.label;
        EXPECT_EQ(e.filters.death_to, c.f.death_to) << c.label;
        EXPECT_EQ(e.filters.flag, c.f.flag) << c.label;
        EXPECT_EQ(e.filters.party_status, c.f.party_status) << c.label;
        EXPECT_EQ(e.filters.service_status, c.f.service_status) << c.label;
        EXPECT_EQ(e.filters.status, c.f.status) << c.label;
    }
    EXPECT_EQ(youfu_figure(stats), "5");
    EXPECT_EQ(youfu_figure(Json::object()), "0");
}

TEST(WorkbenchRules, FailedStatisticsShowADashExceptTheWorkbenchsFigures) {
    // `living_residents` is a decoy: the workbench knows 99, yet the residents card must still
    // show the dash, because just four labels may borrow a figure from here.
    const Json workbench{{"as_of", "2026-03-15"},
                         {"stats", {{"vacant_households", 4}, {"separated_households", 7}, {"visits_month", 11},
                                    {"disputes_open", 2}, {"living_residents", 99}}}};
    // A null answer stands for statistics that failed to load. It differs from an object lacking a
    // key, which gives "0": the dash tells the reader that the figure is unknown.
    const auto cards = workbench_cards(nullptr, workbench);
    for (const WbCard& c : cards)
        for (const WbEntry& e : c.entries) {
            // These four labels have a figure in the workbench's own `stats`. The comparison below
            // works both ways: they must not show a dash, and the other entries must.
            const bool fallback = e.label == "空挂户" || e.label == "人户分离" || e.label == "本月巡查" || e.label == "未办结";
            EXPECT_EQ(e.figure == kNoFigure, !fallback) << e.label << " " << e.figure;
        }
    EXPECT_EQ(entry(cards, "矛盾调解", "未办结").figure, "2");
    // Without the statistics the party card shows the three statuses.
    EXPECT_EQ(entry(cards, "党建", "入党积极分子").figure, kNoFigure);
    // Null gives the dash, while the empty object in the test above gives "0".
    EXPECT_EQ(youfu_figure(nullptr), kNoFigure);
}

TEST(WorkbenchRules, PartyBranchesReplaceTheStatuses) {
    // A non-empty branch list takes the place of the three statuses. The second branch has no name
    // and no members, to show that it is still listed, under a general label.
    const Json stats{{"party_branches", {{{"id", 3}, {"name", "第一支部"}, {"member_count", 12}},
                                         {{"id", 4}, {"name", ""}, {"member_count", 0}}}}};
    const auto cards = workbench_cards(stats, Json{{"as_of", "2026-03-15"}});
    // The party card is reached by position, so reordering the cards breaks this test. `at` throws
    // if there are fewer cards.
    const WbCard& party = cards.at(5);
    ASSERT_EQ(party.entries.size(), 2u);
    EXPECT_EQ(party.entries[0].label, "第一支部");
    EXPECT_EQ(party.entries[0].figure, "12");
    // The branch's id travels in the filter, so the entry opens the members of that branch and not
    // those of the whole party.
    EXPECT_EQ(party.entries[0].filters.party_branch_id, 3);
    EXPECT_EQ(party.entries[1].label, "支部");
    EXPECT_EQ(party.entries[1].figure, "0");
}

TEST(WorkbenchRules, ToDoAndNoticeLines) {
    // `total` disagrees with the empty `items` on purpose, to show which of the two the header
    // trusts.
    const Json todos{{"total", 35}, {"summary", {{"need_head", 3}, {"dispute", 30}, {"other", 2}}}, {"items", Json::array()}};
    EXPECT_EQ(todo_header(todos), "待办中心（35）");
    // Without a `total` the header counts the items, here two. With neither it shows 0.
    EXPECT_EQ(todo_header(Json{{"items", {1, 2}}}), "待办中心（2）");
    EXPECT_EQ(todo_header(Json::object()), "待办中心（0）");
    // Known types get their Chinese label, while an unknown one such as `other` keeps its raw key,
    // so its count is not lost.
    EXPECT_EQ(todo_summary_line(todos), "待指定户主 3\u3000调解未办结 30\u3000other 2");
    const TodoLine urgent = todo_line(Json{{"type", "visit_overdue"}, {"priority", 1}, {"title", " 走访跟进逾期：王 "}});
    EXPECT_EQ(urgent.label, "巡查逾期");
    EXPECT_EQ(urgent.title, "走访跟进逾期：王");
    EXPECT_TRUE(urgent.urgent);
    const TodoLine plain = todo_line(Json{{"type", "dispute"}, {"title", ""}});
    EXPECT_EQ(plain.title, "（无标题）");
    EXPECT_FALSE(plain.urgent);  // no priority counts as 9

    // The list line cuts the time down to its date and puts a star before a pinned notice.
    // `notice_meta_line` below keeps the full time.
    EXPECT_EQ(wb_notice_text(Json{{"title", "停水通知"}, {"is_pinned", 1}, {"created_at", "2026-03-02 08:30:00"}}).text(),
              "★ 停水通知\u30002026-03-02");
    EXPECT_EQ(wb_notice_text(Json{{"title", "会议"}, {"is_pinned", 0}, {"created_at", "2026-03-02 08:30:00"}}).text(),
              "会议\u30002026-03-02");
    EXPECT_EQ(notice_meta_line(Json{{"author_name", "管理员"}, {"created_at", "2026-03-02 08:30:00"}}),
              "管理员\u30002026-03-02 08:30:00");
}

TEST(NoticeRules, AnEditKeepsTheNoticesStatus) {
    // One notice of each status: 0 is a draft and 1 is published. If an edit always sent 1, saving
    // a draft would publish it.
    const Json draft{{"id", 7}, {"title", "草案"}, {"status", 0}, {"is_pinned", 1}, {"author_name", "甲"}, {"created_at", "t"}};
    const Json published{{"id", 8}, {"title", "正式"}, {"status", 1}};
    // Title and content are trimmed. The pin is sent as the boolean passed in, not as the number
    // stored with the notice, while the status comes from the existing notice.
    EXPECT_EQ(notice_body(" 标题 ", " 正文 ", true, &draft),
              (Json{{"title", "标题"}, {"content", "正文"}, {"is_pinned", true}, {"status", 0}}));
    EXPECT_EQ(notice_body("标题", "", false, &published)["status"], 1);
    // With no existing notice the body is for a new one, which starts as published.
    EXPECT_EQ(notice_body("标题", "", false, nullptr)["status"], 1);
    // The cells are id, pin, title, author and time. A draft is marked inside its title, so the
    // row needs no status column.
    EXPECT_EQ(notice_row(draft), (std::vector<std::string>{"7", "是", "【草稿】草案", "甲", "t"}));
    EXPECT_EQ(notice_row(published)[2], "正式");
    // The id arrives as text, as in a table row, and must match the numeric id of the notice. The
    // array is a temporary, so the result is used within the same expression.
    EXPECT_EQ(find_notice(Json::array({draft, published}), "8")->at("title"), "正式");
    EXPECT_FALSE(find_notice(Json::array({draft}), "9"));
}

TEST(DashboardRules, EmptyAnswerShowsZerosAndEveryCardHasItsList) {
    // The totals are a fixed set of cards: an empty answer still yields all five, each with a
    // target to open.
    const auto totals = dash_totals(Json::object());
    ASSERT_EQ(totals.size(), 5u);
    for (const DashCard& c : totals) {
        EXPECT_EQ(c.value, "0");
        EXPECT_TRUE(c.target);
    }
    // Sections built from lists in the answer have no rows without data. The month's six cards are
    // fixed like the totals, so they remain.
    EXPECT_TRUE(dash_elderly(Json::object()).empty());
    EXPECT_TRUE(dash_special_bars(Json::object()).empty());
    EXPECT_TRUE(dash_misc_bars(Json::object()).empty());
    EXPECT_TRUE(dash_grid_rows(Json::object()).empty());
    EXPECT_EQ(dash_month(Json::object()).size(), 6u);
}

TEST(DashboardRules, DeathCardsCarryTheirRangesAndFallBack) {
    // `death` has no `month` and no total of its own, so two of the three death cards must find
    // their figure elsewhere in the answer.
    const Json a{{"as_of", "2026-03-15"}, {"month_start", "2026-03-01"}, {"year_start", "2026-01-01"},
                 {"totals", {{"deceased", 40}}}, {"month", {{"decease", 2}}}, {"death", {{"year", 5}}}};
    const auto death = dash_death(a);
    EXPECT_EQ(death[0].value, "2");  // month.decease stands in for death.month
    EXPECT_EQ(death[0].target->filters.death_from, "2026-03-01");
    EXPECT_EQ(death[0].target->filters.death_to, "2026-03-15");
    EXPECT_EQ(death[1].target->filters.death_from, "2026-01-01");
    // The card for all deaths takes its figure from `totals.deceased`, and its target has no start
    // date, so it is not limited to the month or the year.
    EXPECT_EQ(death[2].value, "40");
    EXPECT_TRUE(death[2].target->filters.death_from.empty());
    EXPECT_EQ(dash_month(a)[4].target->filters.death_from, "2026-03-01");
}

TEST(DashboardRules, BarsOpenTheirLists) {
    // Each section holds one regular label and some odd ones (blank, unknown or without a number),
    // because the target is worked out from the label.
    const Json a{{"specials", {{{"label", "军人"}, {"count", 4}, {"ratio", 3.3}}, {{"label", "其他"}, {"count", 1}, {"ratio", 0.8}}}},
                 {"age_groups", {{{"label", "0-17"}, {"count", 2}}, {{"label", "60+"}, {"count", 5}}, {{"label", "未知"}, {"count", 1}}}},
                 {"elderly_stats", {{{"label", "85岁及以上"}, {"count", 2}}, {{"label", "高龄"}, {"count", 1}},
                                    {{"label", "x"}, {"threshold", 70}, {"count", 3}}}},
                 {"gender", {{{"label", "男"}, {"count", 3}}, {{"label", ""}, {"count", 1}}}},
                 {"disputes", {{"待处理", 2}, {"", 1}}}};
    const auto specials = dash_special_bars(a);
    // A special group opens its own list when its label has one, as 军人 does. Otherwise the bar
    // falls back to the living residents.
    EXPECT_EQ(specials[0].target->kind, "veterans");
    EXPECT_EQ(specials[0].text, "4  3.3%");
    EXPECT_EQ(specials[1].target->kind, "residents");
    EXPECT_EQ(specials[1].target->filters.life_status, "在世");
    const auto ages = dash_age_bars(a);
    // The limits are read from the label: "0-17" gives an upper age of 17, "60+" gives a lower age
    // of 60 with no upper one, and 未知 sets no lower age.
    EXPECT_EQ(ages[0].target->filters.age_max, 17);
    EXPECT_EQ(ages[1].target->filters.age_min, 60);
    EXPECT_FALSE(ages[1].target->filters.age_max);
    EXPECT_FALSE(ages[2].target->filters.age_min);
    const auto elderly = dash_elderly_bars(a);
    // The lower age comes from `threshold` if present (70), else from the number in the label
    // (85), else it is 60.
    EXPECT_EQ(elderly[0].target->filters.age_min, 85);
    EXPECT_EQ(elderly[1].target->filters.age_min, 60);
    EXPECT_EQ(elderly[2].target->filters.age_min, 70);
    const auto misc = dash_misc_bars(a);
    // Two gender bars are followed by two dispute bars. A blank gender and a blank dispute status
    // both become 未知, in the label as well as in the filter.
    ASSERT_EQ(misc.size(), 4u);
    EXPECT_EQ(misc[1].target->filters.gender, "未知");
    EXPECT_EQ(misc[2].label, "诉求·待处理");
    EXPECT_EQ(misc[3].label, "诉求·未知");
    EXPECT_EQ(misc[3].target->kind, "disputes");
    EXPECT_EQ(misc[3].target->filters.status, "未知");

    // The scale is 1 when there are only zeros, so a length can be computed without dividing by
    // zero.
    EXPECT_EQ(bar_scale({0, 0}), 1);
    // The arguments are value, scale, full length and least length. Zero still draws the least
    // length of 8, and 5 of 10 over 220 gives 110.
    EXPECT_EQ(bar_length(0, 1, 120, 8), 8);
    EXPECT_EQ(bar_length(5, 10, 220, 8), 110);
    EXPECT_EQ(bar_length(10, 10, 220, 8), 220);
    // A grid without a name is shown by its id. The rate is cut and not rounded: 66.7 becomes 66.
    const auto grids = dash_grid_rows(Json{{"grid_heat", {{{"id", 3}, {"name", ""}, {"visit_rate", 66.7}, {"disputes_open", 2}}}}});
    EXPECT_EQ(grids[0].name, "网格3");
    EXPECT_EQ(grids[0].text, "66% / 未办结2");
}

TEST(AnalyticsRules, CardsAndPanels) {
    const Json a{{"totals", {{"living", 10}, {"deceased", 2}}},
                 {"trends", {{{"month", "2026-02"}, {"visits", 4}}, {{"month", "2026-03"}, {"visits", 1}}}},
                 {"grid_heat", {{{"id", 5}, {"name", ""}, {"visit_rate", 150.5}}}}};
    // The cards are a fixed table, and each finds its figure in the answer. The second has no
    // figure in this one and shows 0.
    EXPECT_EQ(screen_card_value(a, SCREEN_CARDS()[0]), "10");
    EXPECT_EQ(screen_card_value(a, SCREEN_CARDS()[1]), "0");
    EXPECT_EQ(SCREEN_CARDS()[4].target.kind, "disputes");
    EXPECT_EQ(SCREEN_CARDS()[4].target.filters.status, "未办结");
    const auto panels = screen_panels(a);
    // Four panels come back although this answer has data for two of them, so a panel's position
    // does not depend on the data.
    ASSERT_EQ(panels.size(), 4u);
    EXPECT_EQ(panels[2].items[0].label, "2026-02");
    EXPECT_EQ(panels[2].items[0].text, "4");
    EXPECT_EQ(panels[3].items[0].label, "网格5");
    // 150.5 is cut to 150 and not held at 100, so a rate above the full percentage stays visible.
    EXPECT_EQ(panels[3].items[0].text, "150");
}

TEST(QualityRules, RowsSummariesAndWhereARowLeads) {
    Json group{{"type", "name_birth"}, {"severity", 2}, {"title", "同名同生日：张三"}, {"items", Json::array()}};
    // Ten members exceed both limits of the row below. The first has a null household and the
    // others have one, which matters for where the row leads.
    for (int i = 1; i <= 10; ++i)
        group["items"].push_back({{"id", i}, {"name", "张" + std::to_string(i)}, {"household_id", i == 1 ? Json() : Json(i)}});
    const auto row = duplicate_row(group);
    EXPECT_EQ(row[1], "同名同生日");
    // The names stop after six and the ids after eight, without a mark that more follow.
    EXPECT_EQ(row[3], "张1、张2、张3、张4、张5、张6");
    EXPECT_EQ(row[4], "1,2,3,4,5,6,7,8");
    // The first member has no household: the residents list, whatever the others have.
    EXPECT_EQ(duplicate_goto(group)->kind, "residents");
    // Only the first member's household changes. The target moves to 42 although the others carry
    // 2 to 10, so the first member alone decides.
    group["items"][0]["household_id"] = 42;
    EXPECT_EQ(duplicate_goto(group)->household, 42);
    // With no groups the line says so in words instead of listing types. An unknown type, as in
    // the next case, shows its raw key.
    EXPECT_EQ(duplicate_summary(Json{{"total_groups", 0}, {"summary", Json::object()}}), "共 0 组\u3000未发现疑似重复");
    EXPECT_EQ(duplicate_summary(Json{{"total_groups", 3}, {"summary", {{"exact_id_card", 1}, {"odd", 2}}}}),
              "共 3 组\u3000身份证完全相同 1\u3000odd 2");

    // `vacant_ok` is not a problem: four of them leave the total at 0 and the text at 数据较完整. The
    // next case leaves it out beside a real problem.
    EXPECT_EQ(checkup_summary(Json{{"score", 100}, {"total", 0}, {"summary", {{"vacant_ok", 4}}}}),
              "健康分 100\u3000问题 0 项\u3000数据较完整");
    EXPECT_EQ(checkup_summary(Json{{"score", 96}, {"total", 2}, {"summary", {{"missing_head", 2}, {"vacant_ok", 1}}}}),
              "健康分 96\u3000问题 2 项\u3000缺户主 2");
    EXPECT_EQ(checkup_row(Json{{"severity", 1}, {"type", "missing_head"}, {"title", "户#3"}, {"ref_type", "household"}, {"ref_id", 3}}),
              (std::vector<std::string>{"1", "缺户主", "户#3", "户籍户 3"}));
    // 关联 names the record's kind in Chinese, for every kind the checkup points at.
    for (const auto& [ref_type, shown] : std::vector<std::pair<std::string, std::string>>{
             {"household", "户籍户 2424"}, {"resident", "居民 2424"}, {"veterans", "军人 2424"},
             {"party_members", "党员 2424"}, {"disabled_persons", "残疾人 2424"}, {"dibao_households", "低保户 2424"},
             {"tekun_households", "特困户 2424"}})
        EXPECT_EQ(checkup_row(Json{{"ref_type", ref_type}, {"ref_id", 2424}}).back(), shown);
    // `ref_id` is a household number only when the row leads to the households. The same 3 under
    // `residents` must not be used as one.
    EXPECT_EQ(checkup_goto(Json{{"goto", "households"}, {"ref_id", 3}})->household, 3);
    EXPECT_FALSE(checkup_goto(Json{{"goto", "residents"}, {"ref_id", 3}})->household);
    EXPECT_EQ(checkup_goto(Json{{"goto", "dibao_households"}})->kind, "dibao_households");
    // A blank `goto` means the row leads nowhere, so there is no target at all.
    EXPECT_FALSE(checkup_goto(Json{{"goto", ""}}));
}

}  // namespace
}  // namespace vamor::client
