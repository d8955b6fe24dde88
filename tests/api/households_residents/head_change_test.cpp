// Change of head with relations recalculated from the family links, over real HTTP: the plan for a
// new head and the change with the user's corrections.
#include <map>

#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using api::json_int;

// Head A (男), his wife B, their son C and A's mother D; links A→B 妻, B→A 夫, A→C 子, C→A 父, A→D 母.
class HeadChangeTest : public ApiTest {
protected:
    // The household comes first because the members below are created in it. The plan is later
    // compared item by item in the order a, b, c, d, so changing the order of these declarations
    // means changing that table too.
    std::int64_t hh = make_household(api, "8号", "张三");
    std::int64_t a = make_member(api, hh, "张三", "户主", "男");
    std::int64_t b = make_member(api, hh, "王芳", "配偶", "女");
    std::int64_t c = make_member(api, hh, "张小明", "子", "男");
    std::int64_t d = make_member(api, hh, "李秀", "母", "女");

    // Runs after the members above are initialized, so all the ids exist. C is linked with A
    // alone, and D appears only as the target of A's link, which leaves gaps for the plan to
    // report.
    void SetUp() override {
        make_link(api, a, b, "妻");
        make_link(api, b, a, "夫");
        make_link(api, a, c, "子");
        make_link(api, c, a, "父");
        make_link(api, a, d, "母");
    }

    std::string path(const char* what) { return "/api/households/" + std::to_string(hh) + "/" + what; }
};

TEST_F(HeadChangeTest, PlanSuggestsFromLinksAndAsksForTheRest) {
    const auto r = api.get(path("change-head-preview") + "?new_head_id=" + std::to_string(c), As::viewer);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["new_head_name"], "张小明");
    // Only A counts as linked. C's own item also says linked, but the new head is not part of this
    // number.
    EXPECT_EQ(r.json["linked_count"], 1);
    EXPECT_EQ(r.json["needs_confirm_count"], 2);
    struct Want {
        std::int64_t id;
        const char* suggested;
        const char* source;
        bool linked, confirm, head;
    };
    // C's own link to A gives 父 directly. B and D have no link with C, so they keep their present
    // relation and wait for confirmation. That B is the wife of C's father is not used to conclude
    // that she is his mother.
    const Want want[] = {
        {a, "父", "direct", true, false, false},
        {b, "配偶", "keep", false, true, false},
        {c, "户主", "self", true, false, true},
        {d, "母", "keep", false, true, false},
    };
    // This has to be an ASSERT: with a shorter list the loop below would read past its end.
    ASSERT_EQ(r.json["items"].size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const Json& item = r.json["items"][i];
        EXPECT_EQ(item["id"], want[i].id) << i;
        EXPECT_EQ(item["suggested_relation"], want[i].suggested) << i;
        EXPECT_EQ(item["source"], want[i].source) << i;
        EXPECT_EQ(item["linked"], want[i].linked) << i;
        EXPECT_EQ(item["needs_confirm"], want[i].confirm) << i;
        EXPECT_EQ(item["is_new_head"], want[i].head) << i;
    }
}

TEST_F(HeadChangeTest, RelationsFoundThroughReverseLinksAndSharedParents) {
    const auto hh2 = make_household(api, "9号", "赵一");
    // This resident is the new head in the request although already 户主, so the test looks only at
    // how the others' relations are found.
    const auto h = make_member(api, hh2, "赵一", "户主", "男");
    const auto w = make_member(api, hh2, "钱二", "妻", "女");
    const auto s = make_member(api, hh2, "赵三", "子", "男");
    const auto sister = make_member(api, hh2, "赵四", "其他", "女");
    const auto mother = make_member(api, hh2, "孙五", "其他", "女");
    // A second member marked 户主 and without any link, so that nothing but the old_head_relation of
    // the request can supply a relation.
    const auto former = make_member(api, hh2, "赵老", "户主", "男");
    // Stored from the wife's side only. Seen from the head it has to be turned round, and with a
    // female resident 夫 becomes 妻.
    make_link(api, w, h, "夫");
    make_link(api, s, h, "母");  // as stored: the head is the son's mother
    make_link(api, h, mother, "母");
    // The sister has no link with the head in either direction. Both point to the same mother,
    // which makes them siblings, and her gender makes it 姐妹.
    make_link(api, sister, mother, "母");
    const auto r = api.get("/api/households/" + std::to_string(hh2) + "/change-head-preview?new_head_id=" +
                           std::to_string(h) + "&old_head_relation=%E7%88%B6");  // 父
    ASSERT_EQ(r.status, 200) << r.body;
    // Keyed by resident id, so the checks below do not depend on the order of the items.
    std::map<std::int64_t, std::pair<std::string, std::string>> got;
    for (const auto& item : r.json["items"]) got[json_int(item["id"])] = {item["suggested_relation"], item["source"]};
    EXPECT_EQ(got[w], std::make_pair(std::string("妻"), std::string("reverse")));
    EXPECT_EQ(got[s], std::make_pair(std::string("子"), std::string("reverse")));
    EXPECT_EQ(got[sister], std::make_pair(std::string("姐妹"), std::string("sibling")));
    EXPECT_EQ(got[mother], std::make_pair(std::string("母"), std::string("direct")));
    EXPECT_EQ(got[former], std::make_pair(std::string("父"), std::string("fallback_old_head")));
}

TEST_F(HeadChangeTest, PlanRefusals) {
    const auto gone = make_member(api, hh, "删", "子");
    exec(api, "UPDATE residents SET deleted_at='2024-01-01 00:00:00' WHERE id=%s", {gone});
    const auto dead = make_member(api, hh, "故", "子", "男", "去世");
    const auto elsewhere = make_member(api, nullptr, "外", "");
    // Each of the three breaks one part of the rule: one is deleted, one is dead, one is not in
    // the household. All get the same answer.
    for (const auto id : {gone, dead, elsewhere}) {
        const auto r = api.get(path("change-head-preview") + "?new_head_id=" + std::to_string(id));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.detail(), "新户主必须是本户在世成员");
    }
    const auto empty = make_household(api, "空", "");
    const auto no_one = api.get("/api/households/" + std::to_string(empty) + "/change-head-preview?new_head_id=1");
    // The new head asked for is not in this household either, yet the answer is about the missing
    // members, so that check comes first.
    EXPECT_EQ(no_one.detail(), "本户无在世成员");
    EXPECT_EQ(api.get("/api/households/99999/change-head-preview?new_head_id=1").status, 404);
    EXPECT_EQ(api.get(path("change-head-preview")).status, 422);
    // A viewer may read the plan, as the first test does, but may not carry out the change.
    EXPECT_EQ(api.post(path("change-head-recalc"), {{"new_head_resident_id", c}}, As::viewer).status, 403);
}

TEST_F(HeadChangeTest, ChangeAppliesThePlanWithOverrides) {
    // Overrides are keyed by resident id written as text, since JSON object keys are strings. B's
    // value has blanks around it and is expected back trimmed.
    const auto r = api.post(path("change-head-recalc"),
                            {{"new_head_resident_id", c},
                             {"relation_overrides", {{std::to_string(b), " 母 "}, {std::to_string(d), "  "}}}},
                            As::staff);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["head_name"], "张小明");
    // The count describes the plan, so it stays at 2 although B's relation was settled by an
    // override.
    EXPECT_EQ(r.json["needs_confirm_count"], 2);
    EXPECT_EQ(r.json["recalc_from_links"], true);
    // Only members whose relation really changes are listed. D is 母 before and after, so she is
    // absent.
    EXPECT_EQ(r.json["updated"], (Json{{{"id", a}, {"name", "张三"}, {"old", "户主"}, {"new", "父"}},
                                       {{"id", b}, {"name", "王芳"}, {"old", "配偶"}, {"new", "母"}},
                                       {{"id", c}, {"name", "张小明"}, {"old", "子"}, {"new", "户主"}}}));
    EXPECT_EQ(relation_of(api, d), "母");  // a blank override is ignored; the plan keeps her relation
    const auto rows_c = change_rows(api, "resident", c);
    ASSERT_EQ(rows_c.size(), 1u);
    EXPECT_EQ(rows_c[0]["detail"], "户主变更·按绑定重算");
    // The change of head is one row for the household, in addition to the row of each changed
    // resident.
    const auto hh_rows = change_rows(api, "household", hh);
    ASSERT_EQ(hh_rows.size(), 1u);
    EXPECT_EQ(hh_rows[0]["action"], "head_change");
    EXPECT_EQ(hh_rows[0]["old_value"], "张三");
    EXPECT_EQ(hh_rows[0]["detail"], "户主变更 张三 → 张小明");
    // The household row stores the head's name as well, so it has to change together with the
    // relations.
    EXPECT_EQ(value(api, "SELECT head_name FROM households WHERE id=%s", {hh}), "张小明");

    // Applied again, nothing differs: nothing written.
    const auto same = api.post(path("change-head-recalc"),
                               {{"new_head_resident_id", c}, {"relation_overrides", {{std::to_string(b), "母"}}}});
    // C is 户主, A is 父 and B is 母 already, so the plan and the override match what is stored for
    // everyone.
    EXPECT_EQ(same.json["updated"], Json::array());
}

TEST_F(HeadChangeTest, WithoutRecalculationOnlyTheHeadsChange) {
    const auto r = api.post(path("change-head-recalc"),
                            {{"new_head_resident_id", b},
                             {"recalc_from_links", false},
                             {"old_head_relation", "夫"},
                             {"relation_overrides", {{std::to_string(c), "女婿"}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    // No plan is made without recalculation, so there is nothing to confirm. The two updates are
    // the old head, who gets old_head_relation, and the new one.
    EXPECT_EQ(r.json["needs_confirm_count"], 0);
    EXPECT_EQ(r.json["updated"].size(), 2u);
    EXPECT_EQ(relation_of(api, a), "夫");
    EXPECT_EQ(relation_of(api, b), "户主");
    // The override to 女婿 has no effect here: overrides count only when relations are recalculated.
    EXPECT_EQ(relation_of(api, c), "子");
    EXPECT_EQ(relation_of(api, d), "母");
    EXPECT_EQ(api.post(path("change-head-recalc"), {{"new_head_resident_id", "x"}}).status, 422);
    EXPECT_EQ(api.post(path("change-head-recalc"), {{"new_head_resident_id", c}, {"relation_overrides", "x"}}).status,
              422);
}

TEST_F(HeadChangeTest, AFailureAtTheHouseholdRowLeavesRelationsAndHeadAsTheyWere) {
    // The trigger reacts only to the household's own change row. Rows for residents in the same
    // table pass, so the failure comes from the head_change row alone.
    add_trigger(api, "fail_head_row", "BEFORE INSERT", "change_logs", "NEW.action='head_change'",
                raise_error("disk full"));
    // The plain change of head and the change with relations recalculated.
    for (const char* route : {"change-head", "change-head-recalc"}) {
        // The trigger stays active for both rounds, and the second starts from what the first
        // left, so the checks below also show that the first request changed nothing.
        const auto r = api.post(path(route), {{"new_head_resident_id", c}});
        EXPECT_EQ(r.status, 500) << route;
        EXPECT_EQ(relation_of(api, a), "户主") << route;
        EXPECT_EQ(relation_of(api, c), "子") << route;
        EXPECT_EQ(value(api, "SELECT head_name FROM households WHERE id=%s", {hh}), "张三") << route;
        // Counts the whole table, so a change row left behind for a single resident would also be
        // noticed.
        EXPECT_EQ(value(api, "SELECT COUNT(*) FROM change_logs"), 0) << route;
    }
}

}  // namespace
}  // namespace vamor::test
