// The rules of the group, office and family pages that need no window: the group form's body,
// the buildings tree, recycle-bin rows and their selection, the register-visit body, soft-delete
// texts, the population report's query, family-link choices and the benefit body.
#include <gtest/gtest.h>

#include "client/pages/households_residents/family_benefit_rules.hpp"
#include "client/pages/households_residents/office_rows.hpp"
#include "client/pages/households_residents/village_group_rules.hpp"

namespace vamor::client {
namespace {

// Checks the rules behind the group, buildings, recycle-bin, visit, report, family-link and
// benefit pages by calling them directly with texts and Json. Form functions either return the
// body or parameters to send or throw a FormError with the message for the user. This helper runs
// such a call and returns that message, or an empty string when nothing was thrown; another kind
// of exception passes through and fails the test. The list functions turn answers into rows,
// labels and tree nodes, and a recycle row's id later leads back to its record.
std::string form_error(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const FormError& e) {
        return e.what();
    }
    return "";
}

TEST(GroupForm, NameRequiredAndSortOrderWhole) {
    // An empty sort order counts as 0, and the missing leader_name is sent as an empty text, not
    // as null.
    const Json b = group_body({{"name", "一组"}, {"code", "01"}, {"sort_order", ""}});
    EXPECT_EQ(b["name"], "一组");
    EXPECT_EQ(b["sort_order"], 0);
    EXPECT_EQ(b["leader_name"], "");
    // Negative orders are whole numbers too and are accepted.
    EXPECT_EQ(group_body({{"name", "一组"}, {"sort_order", "-3"}})["sort_order"], -3);
    EXPECT_EQ(form_error([] { group_body({{"name", ""}}); }), "请填写小组名称");
    EXPECT_EQ(form_error([] { group_body({{"name", "一组"}, {"sort_order", "1.5"}}); }), "排序请填写整数");
    // Without a group name the title falls back to the group's id, so it still says which group is
    // shown.
    EXPECT_EQ(group_households_title("", "7", 230), "村民小组#7 · 户籍户（230）");
    EXPECT_EQ(leader_pick_label(Json{{"id", 3}, {"household_no", "DS3"}, {"head_name", "王五"}, {"address", "幸福路"}}),
              "#3 DS3 王五 幸福路");
}

TEST(BuildingNodes, RoomsListTheirHouseholdsOrShowVacantAndOpenTheFirst) {
    const Json answer = Json::parse(R"({"items": [{"building": "3", "units": [{"unit": "2单元", "rooms": [
        {"house_id": 7, "room_no": "301", "households": [
            {"id": 11, "household_no": "DS1", "head_name": " 王甲 "}, {"id": 12, "household_no": "DS2", "head_name": "李乙"}]},
        {"house_id": 8, "room_no": "", "households": []}]}]}]})");
    const auto nodes = building_nodes(answer);
    // A fatal check, because the lines below index into the result.
    ASSERT_EQ(nodes.size(), 1u);
    // The bare "3" gains its 栋, whereas the unit's 2单元 already has its suffix and is left alone.
    EXPECT_EQ(nodes[0].text, "3栋");
    EXPECT_TRUE(nodes[0].open);
    const BuildingNode& unit = nodes[0].children.at(0);
    EXPECT_EQ(unit.text, "2单元");
    EXPECT_FALSE(unit.open);
    // A unit stands for no single household, so it has none to open.
    EXPECT_FALSE(unit.household);
    const BuildingNode& full = unit.children.at(0);
    EXPECT_EQ(full.text, "室 301");
    EXPECT_EQ(full.households, "#11 DS1 王甲；#12 DS2 李乙");
    // A room shared by several households opens the first of them, here 11; its child nodes open
    // their own.
    EXPECT_EQ(full.household, 11);
    ASSERT_EQ(full.children.size(), 2u);
    EXPECT_EQ(full.children[1].text, "户 #12 李乙");
    EXPECT_EQ(full.children[1].households, "DS2");
    EXPECT_EQ(full.children[1].household, 12);
    const BuildingNode& vacant = unit.children.at(1);
    EXPECT_EQ(vacant.text, "室 8");  // no room number: the house id
    // A room without households says so in words, and has neither children nor a household to
    // open.
    EXPECT_EQ(vacant.households, "空置");
    EXPECT_FALSE(vacant.household);
    EXPECT_TRUE(vacant.children.empty());
}

TEST(RecycleRows, RowIdsAreTheRecordsAndThePurgeQuestionNamesWhatGoes) {
    // Resident 12 and household 12 share a number, so a number alone cannot identify a row; the
    // type has to be part of the row id. Resident 12 also belongs to household 12, which lets the
    // cases below select a member together with the household.
    const Json items = Json::parse(R"([
        {"entity_type": "resident", "id": 49830, "name": "张三", "id_card": "4305****1234", "deleted_at": "2026-01-02 03:04:05"},
        {"entity_type": "household", "id": 12, "household_no": "DS2", "head_name": "李秀英", "bin_members": 3},
        {"entity_type": "resident", "id": 12, "name": "李四", "id_card": "", "household_id": 12},
        {"entity_type": "resident", "id": 7, "name": "王五", "id_card": ""},
        {"entity_type": "household", "id": 5, "household_no": null, "head_name": "赵六"}])");
    // A row's id is its record's, whatever its place in the list: a row above it that goes changes nothing.
    const tk::Row resident = recycle_row(items[0]);
    EXPECT_EQ(resident.id, "resident-49830");
    // The name and the masked card number share one cell, joined by a wide space.
    EXPECT_EQ(resident.values, (std::vector<std::string>{"居民", "49830", "张三\u30004305****1234", "2026-01-02 03:04:05"}));
    EXPECT_EQ(recycle_row(items[1]).id, "household-12");
    // A null household number leaves its place empty but keeps the separator.
    EXPECT_EQ(recycle_row(items[4]).values[2], "\u3000赵六");

    // In the largest case household 12 has 3 members in the bin, one of them selected as a
    // resident, so 3 - 1 = 2 are named as going along; household 5 has no bin_members and adds
    // none. The expected ids follow the order of the list, not that of the selection.
    const struct {
        std::vector<std::string> rows;
        std::vector<std::int64_t> residents, households;
        std::string question;
    } cases[] = {
        {{"resident-49830"}, {49830}, {}, "彻底删除 居民 张三（#49830）后不可恢复，确认？"},
        // A household's members in the bin go with it; one selected too is counted once, as a resident.
        {{"household-12"}, {}, {12}, "彻底删除 户籍户 DS2\u3000李秀英（#12），连同其在回收站的成员 3 人后不可恢复，确认？"},
        {{"resident-7", "resident-49830", "resident-12"}, {49830, 12, 7}, {}, "彻底删除 居民 3 条后不可恢复，确认？"},
        {{"household-5", "resident-12", "household-12", "resident-7", "resident-49830"},
         {49830, 12, 7},
         {12, 5},
         "彻底删除 居民 3 条、户籍户 2 条，连同其在回收站的成员 2 人后不可恢复，确认？"},
        {{"household-12", "household-5"}, {}, {12, 5}, "彻底删除 户籍户 2 条，连同其在回收站的成员 3 人后不可恢复，确认？"},
        // Ids that are no rows of the list (an older list's, a separator) are left out.
        {{"resident-99", "household-7", "resident-12"}, {12}, {}, "彻底删除 居民 李四（#12）后不可恢复，确认？"},
    };
    for (const auto& c : cases) {
        // Takes the list as well as the row ids, since names and member counts come from the
        // records.
        const RecycleSelection sel = recycle_selection(items, c.rows);
        EXPECT_EQ(sel.residents, c.residents) << c.question;
        EXPECT_EQ(sel.households, c.households) << c.question;
        EXPECT_EQ(recycle_purge_question(sel), c.question);
    }
    const struct {
        const char* type;
        const char* verb;
        Json answer;
        const char* count_key;
        const char* line;
    } reports[] = {
        {"household", "清除", Json{{"purged", 3}}, "purged", "户籍户 清除 3"},
        {"household", "清除", Json{{"purged", 3}, {"members", 7}}, "purged", "户籍户 清除 3，连同成员 7"},
        {"resident", "清除", Json{{"purged", 2}}, "purged", "居民 清除 2"},
        {"household", "恢复", Json{{"restored", 1}}, "restored", "户籍户 恢复 1"},
    };
    // The member part appears just when the answer has a members count, so residents and restores
    // read without it.
    for (const auto& r : reports) EXPECT_EQ(recycle_report_line(r.type, r.verb, r.answer, r.count_key), r.line);
}

TEST(VisitBody, DatesIdsAndDefaults) {
    // The resident id, visit type and follow-up date are left empty on purpose, to show which of
    // them become null and which a default.
    Texts t{{"household_id", "4"}, {"resident_id", ""}, {"visit_date", "2026-03-01"}, {"visit_type", ""},
            {"next_follow_date", ""}, {"staff_name", "王会计"}};
    const Json b = visit_body(t);
    EXPECT_EQ(b["household_id"], 4);
    EXPECT_TRUE(b["resident_id"].is_null());
    // An empty type is sent as 巡查 rather than null.
    EXPECT_EQ(b["visit_type"], "巡查");
    EXPECT_TRUE(b["next_follow_date"].is_null());
    EXPECT_EQ(b["staff_name"], "王会计");

    // A visit date must be given, unlike the follow-up date, and an id that is filled in must be
    // whole.
    const std::pair<Texts, std::string> refused[] = {
        {{{"visit_date", ""}, {"household_id", "4"}}, "请填写日期"},
        {{{"visit_date", "2026-03-01"}, {"household_id", "四"}}, "户籍户ID请填写整数"},
        {{{"visit_date", "2026-03-01"}, {"resident_id", "1.5"}}, "居民ID请填写整数"},
    };
    for (const auto& [texts, message] : refused) EXPECT_EQ(form_error([&] { visit_body(texts); }), message);
}

TEST(SoftDeleteTexts, QuestionNamesTheKindAndFailuresStopAtEight) {
    EXPECT_EQ(soft_delete_question("residents", 3), "将 3 条居民移入回收站？\n可在「回收站」恢复。");
    EXPECT_EQ(soft_delete_question("households", 1), "将 1 条户籍户移入回收站？\n可在「回收站」恢复。");
    std::vector<std::string> failures;
    // Ten failures go in; eight lines have seven newlines between them, and the last one kept is
    // #8.
    for (int i = 1; i <= 10; ++i) failures.push_back("#" + std::to_string(i) + " 不存在");
    const std::string text = soft_delete_failures(failures);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "#8 不存在");
}

TEST(PopulationReport, QueryFromTheFormOrItsRefusal) {
    // The refusal decides how a case is read: empty means that want must match, otherwise want is
    // ignored and the message counts.
    struct Case {
        PopulationChoice choice;
        Params want;
        std::string refusal;
    };
    // The choice holds period, year, quarter and grouping. An empty year becomes the current one
    // passed in, here 2026, and an empty quarter becomes 1. The quarter is sent for a yearly
    // report as well. Something typed wrongly, such as 2024x or quarter 5, is refused and not
    // replaced by a default.
    const Case cases[] = {
        {{"年报", "", "3", "按楼栋"}, {{"period", "year"}, {"year", "2026"}, {"quarter", "3"}, {"group_by", "building"}}, ""},
        {{"季报", " 2024 ", "", "按网格"}, {{"period", "quarter"}, {"year", "2024"}, {"quarter", "1"}, {"group_by", "grid"}}, ""},
        {{"年报", "二〇二四", "1", "按楼栋"}, {}, "年份无效"},
        {{"年报", "2024x", "1", "按楼栋"}, {}, "年份无效"},
        {{"季报", "2024", "5", "按楼栋"}, {}, "季度无效"},
        {{"季报", "2024", "第二季", "按楼栋"}, {}, "季度无效"},
    };
    for (const Case& c : cases) {
        // Adds the typed year and quarter to a failure, since the compared values alone don't show
        // which case ran.
        SCOPED_TRACE(c.choice.year + "/" + c.choice.quarter);
        if (c.refusal.empty())
            EXPECT_EQ(population_report_params(c.choice, 2026), c.want);
        else
            EXPECT_EQ(form_error([&] { population_report_params(c.choice, 2026); }), c.refusal);
    }
    // One entry for each month, read at month - 1, so March is still quarter 1 and April begins
    // quarter 2.
    const int quarters[] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
    for (int month = 1; month <= 12; ++month) EXPECT_EQ(quarter_of_month(month), quarters[month - 1]);
}

TEST(FamilyLinkChoices, ALaterSuggestionIsChosenFirstAndPrefillsTheRelation) {
    const Json candidates = Json::parse(R"([
        {"id": 2, "name": "张父", "relation_to_head": "", "already_linked": false, "suggested_relation": ""},
        {"id": 3, "name": "张妻", "relation_to_head": "配偶", "already_linked": true, "suggested_relation": "妻"},
        {"id": 4, "name": "张女", "relation_to_head": "女", "already_linked": false, "suggested_relation": "女"}])");
    EXPECT_EQ(candidate_choice(candidates[0]), "#2 张父（-）");
    // 3 is both linked and suggested; the linked mark wins and the suggestion is not shown.
    EXPECT_EQ(candidate_choice(candidates[1]), "#3 张妻（配偶） ·已关联");
    EXPECT_EQ(candidate_choice(candidates[2]), "#4 张女（女） ·建议:女");
    // The result is an index, not an id. Index 1 has a suggestion but is already linked, so the
    // choice falls on index 2.
    EXPECT_EQ(first_candidate(candidates), 2u);
    // With no usable suggestion the first entry is chosen.
    EXPECT_EQ(first_candidate(Json::array({candidates[0]})), 0u);

    const auto options = relation_options(Json::object());
    // The built-in list applies when the answer brings no relation_options; otherwise the
    // service's list replaces it.
    EXPECT_EQ(options, (std::vector<std::string>{"配偶", "子", "女", "父", "母", "兄弟", "姐妹", "其他"}));
    EXPECT_EQ(relation_options(Json{{"relation_options", {"配偶", "夫"}}}), (std::vector<std::string>{"配偶", "夫"}));
    // A suggestion goes to the front, being added if the list lacks it and moved if it is there,
    // so it never appears twice.
    EXPECT_EQ(with_suggestion({"配偶", "子"}, "孙女"), (std::vector<std::string>{"孙女", "配偶", "子"}));
    EXPECT_EQ(with_suggestion({"配偶", "子"}, "子"), (std::vector<std::string>{"子", "配偶"}));
    // The order of preference is the suggestion, then 子 if it is offered, then the first option.
    EXPECT_EQ(initial_relation(options, "女"), "女");
    EXPECT_EQ(initial_relation(options, ""), "子");
    EXPECT_EQ(initial_relation({"配偶", "夫"}, ""), "配偶");
    EXPECT_EQ(suggestion_line(Json{{"name", "张女"}, {"relation", "女"}, {"relation_to_head", ""}}),
              "张女\u3000→\u3000女\u3000（对方户内关系：-）");
}

TEST(BenefitBody, TypesTextsAndNumbers) {
    const std::pair<std::string, std::pair<std::string, std::string>> types[] = {
        {"低保", {"dibao", "低保"}},          {"护理补贴", {"disabled_nursing", "护理补贴"}},
        {"户主一卡通", {"head_card", "户主一卡通"}}, {"一卡通", {"head_card", "一卡通"}},
        {"自定补助", {"other", "自定补助"}},    {"", {"other", "其他待遇"}},
    };
    // 户主一卡通 and 一卡通 share the code head_card but keep their own labels, so the wording chosen is
    // not lost. Unknown text becomes other with the text as its label, and an empty one gets 其他待遇.
    for (const auto& [text, want] : types) EXPECT_EQ(benefit_type_of(text), want) << text;
    EXPECT_EQ(benefit_type_choices().front(), "低保");
    EXPECT_EQ(benefit_type_choices().back(), "其他待遇");

    const Json b = benefit_body(9, {{"name", "张三"}, {"id_card", "430521"}, {"type", "户主一卡通"}, {"amount", "12.5"},
                                    {"start_date", "2026-01-01"}, {"end_date", ""}, {"year", ""}});
    EXPECT_EQ(b["resident_id"], 9);
    EXPECT_EQ(b["benefit_type"], "head_card");
    EXPECT_EQ(b["benefit_label"], "户主一卡通");
    // The amount is sent as a number, while the dates stay text.
    EXPECT_EQ(b["amount"], 12.5);
    EXPECT_EQ(b["start_date"], "2026-01-01");
    EXPECT_TRUE(b["end_date"].is_null());
    EXPECT_TRUE(b["year"].is_null());
    // A missing amount is null, which keeps "not stated" apart from an amount of zero.
    EXPECT_TRUE(benefit_body(9, {})["amount"].is_null());

    EXPECT_EQ(form_error([] { benefit_body(9, {{"amount", "十元"}}); }), "金额请填写数字");
    // Common number parsers take "inf" as a value, but Json has no way to write infinity, so it
    // must be refused here.
    EXPECT_EQ(form_error([] { benefit_body(9, {{"amount", "inf"}}); }), "金额请填写数字");
    EXPECT_EQ(form_error([] { benefit_body(9, {{"year", "2026年"}}); }), "年度请填写整数");
}

}  // namespace
}  // namespace vamor::client
