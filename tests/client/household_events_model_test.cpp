// What the household wizards and the life-event dialogs work out without Tk: who may be chosen,
// whether a preview answer belongs to the current choice, the overrides sent, the merge's head
// pick and binding choices, typed ids and land areas, and the closing texts.
#include <algorithm>

#include <gtest/gtest.h>

#include "client/pages/households_residents/household_wizard_model.hpp"
#include "client/pages/households_residents/life_event_rules.hpp"

namespace vamor::client {
namespace {

// Checks the logic behind the head-change, split and merge wizards and the life-event dialogs by
// passing Json shaped like the service's answers and comparing labels, choices, request bodies and
// closing texts. A label is also a key: the dialog shows it, and id_of or pick_of turns the chosen
// text back into an id or a mode, so a change of wording affects both directions. Previews are
// matched against the current choice before use, and the bodies are built from the choices and the
// relation overrides.
const Json kMembers = Json::parse(R"([
    {"id": 1, "name": "王建国", "relation": "户主", "life_status": "在世"},
    {"id": 2, "name": "李秀英", "relation": "配偶", "life_status": ""},
    {"id": 3, "name": "王老汉", "relation": "父", "life_status": "去世"},
    {"id": 4, "name": "王小明", "relation": null}
])");

TEST(HouseholdWizardModel, LivingMembersTheirLabelsAndTheDefaultHead) {
    // Only 去世 removes a member: the empty status of 2 and the missing one of 4 both count as
    // living, which leaves three.
    const Json living = living_members(kMembers);
    ASSERT_EQ(living.size(), 3u);
    const LabelChoice c = member_choice(living);
    EXPECT_EQ(c.labels, (std::vector<std::string>{"#1 王建国（户主）", "#2 李秀英（配偶）", "#4 王小明（-）"}));
    EXPECT_EQ(c.id_of("#4 王小明（-）"), 4);
    EXPECT_EQ(c.id_of("#4 王小明"), std::nullopt);  // typed text that is no label is no choice
    // The present head is passed over in favour of the first other living member, since choosing
    // the same head would change nothing.
    EXPECT_EQ(default_new_head_label(living), "#2 李秀英（配偶）");
    EXPECT_EQ(default_new_head_label(Json::array({kMembers[0]})), "#1 王建国（户主）");  // the only one, a head
    EXPECT_EQ(default_new_head_label(Json::array()), std::nullopt);
}

TEST(HouseholdWizardModel, APreviewBelongsOnlyToItsOwnChoice) {
    EXPECT_TRUE(preview_matches_head(Json{{"new_head_id", 4}}, 4));
    // An answer for head 2 may arrive after the user has moved on to 4; accepting it would show
    // one person's plan under another's name.
    EXPECT_FALSE(preview_matches_head(Json{{"new_head_id", 2}}, 4));
    EXPECT_FALSE(preview_matches_head(Json::object(), 4));
    EXPECT_TRUE(preview_matches_from(Json{{"from_household", {{"id", 9}}}}, 9));
    EXPECT_FALSE(preview_matches_from(Json{{"from_household", {{"id", 8}}}}, 9));
    // A null answer, as before any preview has come, must be a plain no and not an exception.
    EXPECT_FALSE(preview_matches_from(nullptr, 9));
}

TEST(HouseholdWizardModel, PlanLinesAndOverrides) {
    EXPECT_EQ(plan_heading(Json{{"linked_count", 2}, {"needs_confirm_count", 1}}),
              "关系预览：有绑定可推算 2 人，待确认 1 人（可改）");
    const struct {
        Json item;
        const char* label;
    } rows[] = {
        {{{"name", "甲"}, {"current_relation", "配偶"}, {"is_new_head", true}, {"needs_confirm", false}, {"source", "self"}},
         "甲\u3000原:配偶\u3000[新户主]"},
        {{{"name", "乙"}, {"current_relation", ""}, {"is_new_head", false}, {"needs_confirm", true}, {"source", "keep"}},
         "乙\u3000原:-\u3000[待确认]"},
        {{{"name", "丙"}, {"current_relation", "子"}, {"is_new_head", false}, {"needs_confirm", false}, {"source", "reverse"}},
         "丙\u3000原:子\u3000[reverse]"},
    };
    // The mark in brackets goes by rank: new head first, then waiting for confirmation, and
    // otherwise the source word as it came. An empty current relation shows as a dash.
    for (const auto& r : rows) EXPECT_EQ(plan_row_label(r.item), r.label);
    // Emptied entries are left out; the rest are trimmed.
    EXPECT_EQ(relation_overrides({{1, " 户主 "}, {2, ""}, {4, "  "}, {5, "母"}}), (Json{{"1", "户主"}, {"5", "母"}}));
    // With nothing left the result is an empty object, not null.
    EXPECT_EQ(relation_overrides({{2, ""}}), Json::object());
    // The number of people updated is the length of the updated array, here 2.
    EXPECT_EQ(change_head_done_text(Json{{"head_name", "王小明"}, {"updated", Json::array({1, 2})}}),
              "户主已变更为：王小明\n已更新关系 2 人");
}

TEST(HouseholdWizardModel, SplitTakesTheHeadEvenUnticked) {
    // The ticked ids keep their order and the new head is appended when missing, so {2, 5} with
    // head 4 gives {2, 5, 4}.
    EXPECT_EQ(split_take_ids({2, 5}, 4), (std::vector<std::int64_t>{2, 5, 4}));
    // A head who is already ticked is not added a second time.
    EXPECT_EQ(split_take_ids({4, 5}, 4), (std::vector<std::int64_t>{4, 5}));
    EXPECT_EQ(split_candidate_text(Json{{"name", "甲"}, {"relation", "子"}, {"reason", "新户主"}}), "甲（子）\u3000·新户主");
    EXPECT_EQ(split_candidate_text(Json{{"name", "乙"}, {"relation", ""}, {"reason", ""}}), "乙（-）");
}

TEST(HouseholdWizardModel, MergeChoicesAndBody) {
    const Json found = Json::parse(R"([{"id": 1, "household_no": "A1", "head_name": "王"},
                                       {"id": 2, "household_no": "B2", "head_name": "", "member_count": 3}])");
    const LabelChoice search = merge_search_choice(found, 1);  // the kept household is never offered
    // An empty head name shows as a dash, so the parts of the label keep their places.
    EXPECT_EQ(search.labels, std::vector<std::string>{"#2 B2\u3000-\u30003人"});

    const Json preview = Json::parse(R"({
        "keep_household": {"id": 1, "head_name": "王"}, "from_household": {"id": 2, "household_no": "B2", "head_name": "赵"},
        "keep_members": [{"id": 10, "name": "王", "relation": "户主", "life_status": "在世"}],
        "from_members": [{"id": 20, "name": "赵", "relation": "户主", "life_status": "在世"},
                         {"id": 21, "name": "赵老", "relation": "父", "life_status": "去世"}]})");
    // The two household-wide choices come first, then one entry for each living member of both
    // sides. Resident 21 is 去世 and is not offered.
    const HeadChoice heads = merge_head_choice(preview);
    EXPECT_EQ(heads.labels, (std::vector<std::string>{"保留现户主（王）", "改用并入户户主（赵）", "指定：#10 王（户主）",
                                                      "指定：#20 赵（户主）"}));
    // Choosing a named person yields that resident's id, while the two household choices yield a
    // mode.
    EXPECT_EQ(heads.pick_of("指定：#20 赵（户主）").resident_id, 20);
    EXPECT_EQ(heads.pick_of("改用并入户户主（赵）").mode, "from");
    // Text that matches no label falls back to keeping the present head, the choice that changes
    // least.
    EXPECT_EQ(heads.pick_of("随便打的字").mode, "keep");

    // An incoming head is preset to 家属; every value appears once.
    const auto values = binding_values(preview["from_members"][0]);
    EXPECT_EQ(values.front(), "家属");
    EXPECT_EQ(std::count(values.begin(), values.end(), "家属"), 1);
    // Someone who was not a head is preset to the relation they already have.
    EXPECT_EQ(binding_values(Json{{"relation", "子"}}).front(), "子");

    // The override is keyed by the resident id as text, because Json object keys are strings.
    EXPECT_EQ(merge_body(2, {"resident", 20}, Json{{"20", "夫"}}),
              Json::parse(R"({"from_household_id": 2, "keep_head_mode": "resident", "keep_head_resident_id": 20,
                              "recalc_from_links": false, "soft_delete_empty": true,
                              "relation_overrides": {"20": "夫"}, "create_links_to_head": true})"));
    // Outside the resident mode the id is left out of the body even though the pick carries one.
    EXPECT_FALSE(merge_body(2, {"keep", 20}, Json::object()).contains("keep_head_resident_id"));
    // The second argument is the id of the household that stays; the incoming one is read from the
    // preview.
    EXPECT_EQ(merge_question(preview, 1), "将 #2（B2 / 赵） 整户并入 #1，并写入关系绑定，原户入回收站。确定？");
    // The number of links is the length of links_created, but the number of bindings is the
    // caller's last argument, here 1, and is not read from the answer. Warnings follow on their
    // own line.
    EXPECT_EQ(merge_done_text(Json{{"moved_count", 2}, {"head_name", "王"}, {"links_created", Json::array({1, 2})},
                                   {"from_soft_deleted", true}, {"special_warnings", {"保留户已有低保档案"}}},
                              1),
              "已合户\n迁入 2 人\u3000户主：王\n关系绑定 1 人\u3000亲属链接 2 条\u3000并入户已入回收站\n保留户已有低保档案");
}

TEST(LifeEventRules, LandAreas) {
    const struct {
        Json value;
        const char* shown;
    } shown[] = {{"2.50", "2.5"}, {2.5, "2.5"}, {"", ""}, {nullptr, ""}, {"一亩", "一亩"}, {0, "0"}};
    // Text and number forms of the same area must look alike in the field, so "2.50" loses its
    // trailing zero. Words that are no number are shown unchanged, and a stored 0 stays visible as
    // 0, unlike null.
    for (const auto& c : shown) EXPECT_EQ(land_field_text(c.value), c.shown) << c.value.dump();

    // An empty field is a valid entry meaning zero, so callers must look at error and not at area
    // to detect a refusal.
    EXPECT_EQ(read_land_area("").area, 0);
    EXPECT_TRUE(read_land_area("").error.empty());
    EXPECT_EQ(read_land_area(" 3.5 ").area, 3.5);
    EXPECT_EQ(read_land_area("-1").error, "面积不能为负");
    EXPECT_FALSE(read_land_area("三亩").error.empty());
    // Common number parsers accept "nan", so it needs its own refusal; it would also slip past a
    // check for negative values, as comparisons with it are false.
    EXPECT_FALSE(read_land_area("nan").error.empty());
}

TEST(LifeEventRules, BatchResultsListHeadsAndTheFirstEightErrors) {
    Json errors = Json::array();
    // Nine errors are one more than the text lists, so the ninth shows where the list stops.
    for (int i = 1; i <= 9; ++i) errors.push_back({{"id", i}, {"error", "不存在"}});
    const Json answer{{"success", 1}, {"failed", 9}, {"errors", errors},
                      {"warn_heads", Json::array({Json{{"id", 5}, {"name", "王建国"}, {"household_id", 3}}})}};
    const std::string deaths = batch_done_text(answer, true);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and with it the order: counts, former heads, then errors.
    EXPECT_EQ(deaths.rfind("成功 1，失败 9\n原户主：王建国(户#3)\n请及时做户主变更\n#1 不存在", 0), 0u) << deaths;
    EXPECT_NE(deaths.find("#8 不存在"), std::string::npos);
    EXPECT_EQ(deaths.find("#9 不存在"), std::string::npos);
    // Without errors or a warn_heads key the text is the count line alone, with no trailing
    // newline.
    EXPECT_EQ(batch_done_text(Json{{"success", 2}, {"failed", 0}, {"errors", Json::array()}}, false), "成功 2，失败 0");
    EXPECT_EQ(decease_question(7, "王老汉"), "确认登记 #7 王老汉 去世？\n\n登记后将移出户籍户，进入已故人员库。");
}

}  // namespace
}  // namespace vamor::client
