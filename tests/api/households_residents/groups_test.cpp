// Village groups over real HTTP: the group list and its writes, the households of a group and the
// assignment of a household to a group with its change row.
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using GroupsTest = ApiTest;

// The tail is appended as it is, so it has to bring its own slash or question mark: group_path(3,
// "/households") gives /api/groups/3/households.
std::string group_path(std::int64_t gid, const char* tail = "") { return "/api/groups/" + std::to_string(gid) + tail; }

// Keeps the order of the response, so comparing the result checks the sorting as well as the
// membership.
std::vector<std::int64_t> ids_of(const Json& items) {
    std::vector<std::int64_t> ids;
    for (const auto& item : items) ids.push_back(item["id"]);
    return ids;
}

TEST_F(GroupsTest, GroupsAreListedInDisplayOrderWithLiveHouseholdCounts) {
    // The name is sent with blanks around it and is expected back as 一组. The group is created
    // first but has the highest sort_order, so it must be listed last.
    const auto a = api.post("/api/groups", {{"name", " 一组 "}, {"code", "01"}, {"leader_name", "赵组长"},
                                            {"phone", "13800000001"}, {"sort_order", 2}},
                            As::staff);
    ASSERT_EQ(a.status, 200) << a.body;
    const auto ga = a.json["id"].get<std::int64_t>();
    const auto gb = api.post("/api/groups", {{"name", "二组"}}).json["id"].get<std::int64_t>();
    const auto gc = api.post("/api/groups", {{"name", "三组"}, {"sort_order", 0}}).json["id"].get<std::int64_t>();
    // Three groups exist by now, and the log row read here is that of the last one created.
    EXPECT_EQ(op_log(api, "create", "group")["detail"], "三组");
    // Both households are put in the same group and one then goes to the recycle bin, so a count
    // that ignored deleted_at would give 2 below.
    make_household(api, "1", "甲", nullptr, gb);
    const auto gone = make_household(api, "2", "乙", nullptr, gb);
    exec(api, "UPDATE households SET deleted_at='2024-01-01 00:00:00' WHERE id=%s", {gone});

    const auto r = api.get("/api/groups", As::viewer);
    ASSERT_EQ(r.status, 200) << r.body;
    // The group created without a sort_order stands before the one with 0 that was created after
    // it, and the group with 2 comes last.
    EXPECT_EQ(ids_of(r.json["items"]), (std::vector<std::int64_t>{gb, gc, ga}));
    EXPECT_EQ(r.json["items"][0]["household_count"], 1);
    const Json first = r.json["items"][2];
    EXPECT_EQ(first["name"], "一组");
    EXPECT_EQ(first["leader_name"], "赵组长");
    EXPECT_TRUE(first["created_at"].is_string());
    EXPECT_EQ(api.get("/api/groups?q=138").json["total"], 1);
    // A leader's phone is masked for a viewer like every other phone, and found only whole.
    EXPECT_EQ(first["phone"], "138****0001");
    EXPECT_EQ(api.get("/api/groups", As::staff).json["items"][2]["phone"], "13800000001");
    // The mask leaves 138 and the last four digits visible. If parts of a number matched for a
    // viewer, searching could uncover the digits between them, so only the complete number finds
    // the group.
    EXPECT_EQ(api.get("/api/groups?q=138", As::viewer).json["total"], 0);
    EXPECT_EQ(api.get("/api/groups?q=13800000001", As::viewer).json["total"], 1);
    // All three names contain the character, so it is page_size that cuts the list to two.
    EXPECT_EQ(api.get("/api/groups?q=%E7%BB%84&page_size=2").json["items"].size(), 2u);  // 组
    // The options follow the same order as the list, and a group created without a code has an
    // empty string there, not null.
    EXPECT_EQ(api.get("/api/groups/options").json,
              (Json{{"items", {{{"id", gb}, {"name", "二组"}, {"code", ""}}, {{"id", gc}, {"name", "三组"}, {"code", ""}},
                               {{"id", ga}, {"name", "一组"}, {"code", "01"}}}}}));
    EXPECT_EQ(api.get("/api/groups?page_size=501").status, 422);
}

TEST_F(GroupsTest, WritesCheckNamesExistenceAndHouseholdsLeft) {
    const auto gid = make_group(api, "一组");
    // The second value is the ideographic space used in Chinese text. Trimming only ASCII blanks
    // would let it through as a name.
    for (const Json& blank : {Json("  "), Json("\u3000")}) {
        const auto r = api.post("/api/groups", {{"name", blank}});
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.detail(), "请填写组别名称");
    }
    // A missing name fails the check of the body with 422, while a blank one passes it and is
    // refused with 400 and a message.
    EXPECT_EQ(api.post("/api/groups", Json::object()).status, 422);
    EXPECT_EQ(api.put(group_path(99999), {{"name", ""}}).detail(), "请填写组别名称");  // before the lookup
    for (const auto& r : {api.put(group_path(99999), {{"name", "二组"}}), api.del(group_path(99999)),
                          api.get(group_path(99999, "/households"))}) {
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.detail(), "组别不存在");
    }

    ASSERT_EQ(api.put(group_path(gid), {{"name", "一组"}, {"sort_order", 5}}).json, (Json{{"ok", true}}));
    // Some databases report only the rows an UPDATE really changed, which is zero for identical
    // values. Taking that count as proof of existence would answer 404 here.
    ASSERT_EQ(api.put(group_path(gid), {{"name", "一组"}, {"sort_order", 5}}).status, 200);  // unchanged: still found
    EXPECT_EQ(value(api, "SELECT sort_order FROM village_groups WHERE id=%s", {gid}), 5);

    // Two live households make the number in the refusal message below, and each is then taken out
    // of the count in its own way: one is detached from the group, the other goes to the recycle
    // bin.
    const auto h1 = make_household(api, "1", "甲", nullptr, gid);
    const auto h2 = make_household(api, "2", "乙", nullptr, gid);
    const auto refused = api.del(group_path(gid));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.detail(), "仍有 2 户归属该组别，请先改挂其他组别或清空后再删");
    ASSERT_EQ(api.put("/api/households/" + std::to_string(h1) + "/group", {{"group_id", nullptr}}).status, 200);
    exec(api, "UPDATE households SET deleted_at='2024-01-01 00:00:00' WHERE id=%s", {h2});
    EXPECT_EQ(api.del(group_path(gid)).json, (Json{{"ok", true}}));
    EXPECT_EQ(op_log(api, "delete", "group")["detail"], "一组");
    EXPECT_EQ(value(api, "SELECT group_id FROM households WHERE id=%s", {h2}), gid);  // the recycle bin keeps it
}

TEST_F(GroupsTest, HouseholdsOfAGroupAndMovesBetweenGroups) {
    const auto g3 = make_group(api, "3组");
    const auto g4 = make_group(api, "4组");
    const auto house = make_house(api, "A栋", "1单元", "101", "东街1号");
    // This household is created before the next one but is expected after it in the list. It is
    // also the only one with a house, so it is the one with address fields filled in.
    const auto older = make_household(api, "001", "甲", house, g3);
    const auto hid = make_household(api, "002", "乙", nullptr, g3);
    const auto gone = make_household(api, "003", "丙", nullptr, g3);
    exec(api, "UPDATE households SET deleted_at='2024-01-01 00:00:00' WHERE id=%s", {gone});

    const auto r = api.get(group_path(g3, "/households"), As::viewer);
    // The third household is in the recycle bin, so it is missing from both total and items. A
    // household without a house still has all four address keys, each set to null.
    EXPECT_EQ(r.json, (Json{{"group", {{"id", g3}, {"name", "3组"}}},
                            {"total", 2},
                            {"items",
                             {{{"id", hid}, {"household_no", "002"}, {"head_name", "乙"}, {"building", nullptr},
                               {"unit", nullptr}, {"room_no", nullptr}, {"house_address", nullptr}},
                              {{"id", older}, {"household_no", "001"}, {"head_name", "甲"}, {"building", "A栋"},
                               {"unit", "1单元"}, {"room_no", "101"}, {"house_address", "东街1号"}}}}}));
    EXPECT_EQ(api.get(group_path(g3, "/households?page_size=501")).status, 422);

    const std::string move = "/api/households/" + std::to_string(hid) + "/group";
    const std::string three = std::to_string(g3), four = std::to_string(g4);
    // The rows build on each other: old_value in each is what the row before it wrote, so they
    // cannot be reordered. Both null and 0 take the household out of its group, and no group is
    // recorded as an empty string.
    const struct {
        Json group_id;
        std::string old_value, new_value, log;
    } moves[] = {
        {g4, three, four, "group=" + four},
        {g4, four, four, "group=" + four},  // written also when nothing changes
        {nullptr, four, "", "group="},
        {0, "", "", "group="},
    };
    for (const auto& m : moves) {
        ASSERT_EQ(api.put(move, {{"group_id", m.group_id}}, As::staff).json, (Json{{"ok", true}}));
        // Each move adds its change row at the end, so the last one belongs to the request just
        // sent.
        const auto last = change_rows(api, "household", hid).back();
        EXPECT_EQ(last, (Json{{"action", "update"}, {"field_name", "group_id"}, {"old_value", m.old_value},
                              {"new_value", m.new_value}, {"detail", "组别"}, {"user_id", api.user_id(As::staff)}}));
        EXPECT_EQ(op_log(api, "update", "household")["detail"], m.log);
    }
    EXPECT_EQ(change_rows(api, "household", hid).size(), 4u);

    // A missing group is a bad value in the body and gives 400. A missing household is the target
    // of the path and gives 404, and one in the recycle bin counts as missing.
    const auto missing_group = api.put(move, {{"group_id", 99}});
    EXPECT_EQ(missing_group.status, 400);
    EXPECT_EQ(missing_group.detail(), "组别不存在");
    const auto missing_household = api.put("/api/households/" + std::to_string(gone) + "/group", {{"group_id", g4}});
    EXPECT_EQ(missing_household.status, 404);
    EXPECT_EQ(missing_household.detail(), "户籍户不存在");
    EXPECT_EQ(api.put(move, {{"group_id", "four"}}).status, 422);
    // The last move cleared the group, and the refused requests since then must not have set it
    // again.
    EXPECT_EQ(value(api, "SELECT group_id FROM households WHERE id=%s", {hid}), nullptr);
}

}  // namespace
}  // namespace vamor::test
