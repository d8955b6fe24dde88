// The farm register's plots and plantings over real HTTP: the crop rules, the land and split
// checks, splitting and deleting rows, naming planters, the bulk fills and the plot list.
#include "support/farm_helpers.hpp"

namespace vamor::test {
namespace {

using Shares = std::vector<std::vector<Json>>;

// The plot has 100 of land, far more than the bodies below ask for together, so a refusal here
// comes from a crop rule or a malformed field and not from the land running out. The accepted
// bodies stay stored, and the counts at the end rely on that.
TEST_F(FarmTest, PlantingRules) {
    const auto id = plot("张家", 100);
    // Crop areas have a small tolerance over the row's area: with area 3, an early rice of 3.0005
    // is accepted and a late rice of 3.002 is refused. Areas may also come as text, which is why
    // "nan" and "inf" must be turned away as not being valid numbers.
    const struct {
        Json body;
        std::string detail;  // empty: accepted
    } cases[] = {
        {{{"planter_name", "甲"}, {"area", 3}, {"early_rice", 3}, {"late_rice", 3}}, ""},
        {{{"planter_name", "甲"}, {"area", 3}, {"middle_rice", 3}, {"ratoon_rice", 1}}, ""},
        {{{"planter_name", "甲"}, {"area", "3"}, {"early_rice", "3.0005"}}, ""},
        {{{"planter_name", "甲"}, {"area", 3}, {"early_rice", 1}, {"middle_rice", 1}}, "种了早稻就不能再计中稻"},
        {{{"planter_name", "甲"}, {"area", 3}, {"middle_rice", 1}, {"late_rice", 1}}, "种了中稻就不能再计晚稻"},
        {{{"planter_name", "甲"}, {"area", 3}, {"early_rice", 1}, {"late_rice", 1}, {"ratoon_rice", 1}}, "早稻+晚稻时不能再计再生稻"},
        {{{"planter_name", "甲"}, {"area", 3}, {"late_rice", 3.002}}, "晚稻面积不能超过该种植人分解面积"},
        {{{"planter_name", "甲"}, {"area", 3}, {"early_rice", -1}}, "面积不能为负数"},
        {{{"planter_name", " "}, {"area", 3}}, "请填写种植人"},
        {{{"planter_name", "甲"}, {"area", 0}}, "分解面积须大于 0"},
        {{{"planter_name", "甲"}, {"area", "nan"}}, "面积须为有效数字"},
        {{{"planter_name", "甲"}, {"area", 3}, {"ratoon_rice", "inf"}}, "面积须为有效数字"},
    };
    for (const auto& c : cases) {
        const auto r = api.post(plot_path(id, "/plantings"), c.body, As::staff);
        if (c.detail.empty()) {
            EXPECT_EQ(r.status, 200) << c.body << r.body;
        } else {
            EXPECT_EQ(r.status, 400) << c.body;
            EXPECT_EQ(r.detail(), c.detail) << c.body;
        }
    }
    // An array can't be read as an area in any form, so it fails as a malformed request with 422,
    // while a readable but unacceptable value gets 400 and a message.
    EXPECT_EQ(api.post(plot_path(id, "/plantings"), {{"planter_name", "甲"}, {"area", Json::array()}}, As::staff).status, 422);
    EXPECT_EQ(api.post(plot_path(id, "/plantings"), {{"planter_name", "甲"}, {"area", 1}}, As::viewer).status, 403);
    EXPECT_EQ(api.post(plot_path(999, "/plantings"), {{"planter_name", "甲"}, {"area", 1}}, As::staff).detail(), "记录不存在");
    const auto r = api.get(plot_path(id, "/plantings"), As::viewer);
    // Three rows for the three accepted bodies shows that the refused ones left nothing behind. It
    // is an ASSERT because the next line indexes the third row.
    ASSERT_EQ(r.json["plantings"].size(), 3u);
    EXPECT_EQ(r.json["plantings"][2]["early_rice_text"], "3.0005");
    // Three rows of 3 each. The extra 0.0005 of early rice doesn't count, since the split area
    // sums the rows' areas and not their crops.
    EXPECT_EQ(r.json["summary"]["split_area"], 9.0);
    // One planter with three rows is named three times: the summary joins the rows' names without
    // removing repeats.
    EXPECT_EQ(r.json["summary"]["planter_names"], "甲、甲、甲");
    EXPECT_EQ(op_log(api, "create", "farm_planting")["detail"], "甲");
}

TEST_F(FarmTest, LandAndSplitSumsKeepTheirTolerance) {
    const auto id = plot("李家", 10);
    const auto six = planting(id, "甲", 6);
    const auto add = [&](double area) { return api.post(plot_path(id, "/plantings"), {{"planter_name", "乙"}, {"area", area}}, As::staff); };
    EXPECT_EQ(add(4.002).detail(), "分解合计将超过耕地（剩余 4，户耕地总数不变）");
    const auto ok = add(4.0005);
    ASSERT_EQ(ok.status, 200) << ok.body;
    // The rows now exceed the land by 0.0005, yet the remainder is reported as 0 and not as a
    // negative number.
    EXPECT_EQ(ok.json["summary"]["left_area"], 0.0);
    // A changed share is checked without its own old area.
    EXPECT_EQ(api.put("/api/farm/plantings/" + std::to_string(six), {{"area", 6.5}}, As::staff).detail(),
              "分解合计将超过耕地（剩余 5.9995，户耕地总数不变）");
    // 5.9995 plus the other row's 4.0005 is exactly 10, so the land checks below start from a
    // round split area.
    ASSERT_EQ(api.put("/api/farm/plantings/" + std::to_string(six), {{"area", 5.9995}}, As::staff).status, 200);
    EXPECT_EQ(api.put("/api/farm/plantings/999", {{"area", 1}}, As::staff).detail(), "种植记录不存在");

    // The group name is sent with spaces around it on purpose; the database check further down
    // expects the trimmed "2".
    const auto land = [&](const Json& value, const std::string& household = "李家") {
        return api.put(plot_path(id), {{"household", household}, {"land_area", value}, {"group_name", " 2 "}}, As::staff);
    };
    // 9.99 is 0.01 below the split area, which is more than the tolerance forgives. The calls up
    // to the next ASSERT are refusals, so the land is still 10 when the last one changes it.
    EXPECT_EQ(land(9.99).detail(), "耕地不能小于已分解面积 10");
    EXPECT_EQ(land(-1).detail(), "耕地数量不能为负");
    EXPECT_EQ(land(12, " ").detail(), "户名不能为空");
    EXPECT_EQ(land("inf").detail(), "面积须为有效数字");
    // Commas are dropped before the number is read, so "1,0.0005" becomes 10.0005 wherever the
    // comma stands.
    const auto changed = land("1,0.0005");
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(changed.json["summary"]["land_area"], 10.0005);
    EXPECT_EQ(value(api, "SELECT group_name FROM farm_plots WHERE id=%s", {id}), "2");
    EXPECT_EQ(op_log(api, "update", "farm_plot")["detail"], "李家");
}

// The steps on the first plot build on each other: 5 is split into 2.5 and 2.5, a third row is
// refused while nothing is left, then one row shrinks to make room for it.
TEST_F(FarmTest, SplittingAndDeletingRows) {
    const auto id = plot("王家", 5);
    const auto first = api.post(plot_path(id, "/split"), Json::object(), As::staff);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json["msg"], "已加一行");
    // A share reads as planter, area, early, middle, late and ratoon rice. A plot without rows
    // gets two at once, each with half of the land.
    EXPECT_EQ(shares(id), (Shares{{"", 2.5, 0.0, 0.0, 0.0, 0.0}, {"", 2.5, 0.0, 0.0, 0.0, 0.0}}));
    EXPECT_EQ(api.post(plot_path(id, "/split"), Json::object(), As::staff).detail(),
              "未分解为 0，请先减小某行「已分解」面积后再加行（户耕地总数不变）");
    const auto rows_now = first.json["plantings"];
    // Lowering the first row from 2.5 to 2 frees 0.5, and the next split hands exactly that
    // remainder to the new row: 5 - 2 - 2.5 = 0.5.
    ASSERT_EQ(api.put("/api/farm/plantings/" + std::to_string(rows_now[0]["id"].get<std::int64_t>()),
                      {{"area", 2}, {"early_rice", 2}, {"planter_name", "甲"}}, As::staff).status, 200);
    ASSERT_EQ(api.post(plot_path(id, "/split"), Json::object(), As::staff).status, 200);
    EXPECT_EQ(shares(id).back(), (std::vector<Json>{"", 0.5, 0.0, 0.0, 0.0, 0.0}));

    // Deleting down to one row gives it the whole land, crops cut to it and middle rice cleared.
    const auto two = plot("赵家", 4);
    const auto keep = planting(two, "甲", 2, 2, 0, 0, 1);
    const auto gone = planting(two, "乙", 2);
    // Written straight to the database, because the HTTP checks would refuse a row of 6 on land of
    // 4, or early and middle rice together. The delete has to bring such a row back within the
    // rules: area 6 and early rice 6 become 4, middle rice 5 becomes 0, ratoon rice 1 stays.
    exec(api, "UPDATE farm_plantings SET area=6, early_rice=6, middle_rice=5 WHERE id=%s", {keep});
    const auto del = api.del("/api/farm/plantings/" + std::to_string(gone), As::staff);
    ASSERT_EQ(del.status, 200) << del.body;
    EXPECT_EQ(del.json["msg"], "已删除");
    EXPECT_EQ(shares(two), (Shares{{"甲", 4.0, 4.0, 0.0, 0.0, 1.0}}));
    // Deleting the same row again finds nothing, so a repeated request is answered as unknown and
    // does not touch the remaining row.
    EXPECT_EQ(api.del("/api/farm/plantings/" + std::to_string(gone), As::staff).detail(), "种植记录不存在");

    // An unsplit plot halves, crops cut to the half; the first row of an empty plot keeps the rules.
    const auto half = plot("钱家", 6);
    // One row covers the whole 6, with early and late rice of 6 each. After the split it keeps its
    // name with 3 of each, and the new row starts with no name and no crops.
    planting(half, "甲", 6, 6, 0, 6);
    ASSERT_EQ(api.post(plot_path(half, "/split"), Json::object(), As::staff).status, 200);
    EXPECT_EQ(shares(half), (Shares{{"甲", 3.0, 3.0, 0.0, 3.0, 0.0}, {"", 3.0, 0.0, 0.0, 0.0, 0.0}}));
    const auto empty = plot("孙家", 2);
    EXPECT_EQ(api.post(plot_path(empty, "/split"), {{"early_rice", 1}, {"middle_rice", 1}}, As::staff).detail(), "种了早稻就不能再计中稻");
    EXPECT_EQ(api.post(plot_path(empty, "/split"), {{"early_rice", "nan"}}, As::staff).detail(), "面积须为有效数字");
    // Both refusals must come before the rows are created, otherwise an empty plot would be left
    // with half a split.
    EXPECT_TRUE(shares(empty).empty());
    // Late rice of 2 fits the whole land of 2, so it passes the check and is then cut to 1 along
    // with the area. The fields sent go to the first row; the second stays blank.
    ASSERT_EQ(api.post(plot_path(empty, "/split"), {{"planter_name", "丙"}, {"late_rice", 2}}, As::staff).status, 200);
    EXPECT_EQ(shares(empty), (Shares{{"丙", 1.0, 0.0, 0.0, 1.0, 0.0}, {"", 1.0, 0.0, 0.0, 0.0, 0.0}}));
    EXPECT_EQ(api.post(plot_path(plot("周家", 0), "/split"), Json::object(), As::staff).detail(), "该户耕地为 0，无法拆分");
}

TEST_F(FarmTest, PlanterAndCropsOfAnUnsplitPlot) {
    // With no land there is no area to give the planter, yet a row must hold the name. It is
    // stored with an area of 0.01.
    const auto zero = plot("吴家", 0);
    const auto named = api.post(plot_path(zero, "/planter"), {{"planter_name", " 甲 "}}, As::staff);
    ASSERT_EQ(named.status, 200) << named.body;
    EXPECT_EQ(named.json["msg"], "已保存");
    EXPECT_EQ(shares(zero), (Shares{{"甲", 0.01, 0.0, 0.0, 0.0, 0.0}}));
    EXPECT_EQ(op_log(api, "update", "farm_planter")["detail"], "甲");
    // An empty name removes the plot's single row altogether instead of leaving a nameless one.
    EXPECT_EQ(api.post(plot_path(zero, "/planter"), {{"planter_name", ""}}, As::staff).json["msg"], "已清空");
    EXPECT_TRUE(shares(zero).empty());

    const auto id = plot("郑家", 3);
    // The plot has no row yet and so no stored name to fall back on, which makes the name required
    // for the first crops.
    EXPECT_EQ(api.post(plot_path(id, "/crops"), {{"early_rice", 3}}, As::staff).detail(), "请先填写种植人姓名");
    ASSERT_EQ(api.post(plot_path(id, "/crops"), {{"planter_name", "乙"}, {"early_rice", 3}, {"late_rice", 3}}, As::staff).status, 200);
    // Crops left out of the body are set to 0 and not kept. Early and late rice of 3 therefore
    // disappear, and middle rice of 2 doesn't clash with them.
    ASSERT_EQ(api.post(plot_path(id, "/crops"), {{"middle_rice", 2}}, As::staff).status, 200);  // the name stays
    EXPECT_EQ(shares(id), (Shares{{"乙", 3.0, 0.0, 2.0, 0.0, 0.0}}));
    EXPECT_EQ(api.post(plot_path(id, "/crops"), {{"middle_rice", 4}}, As::staff).detail(), "中稻面积不能超过该种植人分解面积");
    // The second row is there for the row count alone: with two rows, a change addressed to the
    // plot no longer says which one it means.
    planting(id, "丙", 1);
    EXPECT_EQ(api.post(plot_path(id, "/crops"), {{"middle_rice", 1}}, As::staff).detail(), "该户已拆分多行，请在各行分别修改");
    EXPECT_EQ(api.post(plot_path(id, "/planter"), {{"planter_name", "丁"}}, As::staff).detail(), "该户已拆分多行，请在各行分别修改");
}

// Group 3 covers the four shapes a fill can meet: no row, one nameless row of area 0, one named
// row, and two nameless rows. The plot in group 4 must stay untouched.
TEST_F(FarmTest, FillsReachOneGroupAndSkipWhatCannotTakeTheCrop) {
    const auto bare = plot("甲户", 2, "3");
    const auto unnamed = plot("乙户", 3, "3");
    planting(unnamed, "", 0);
    const auto named = plot("丙户", 1, "3");
    planting(named, "老丙", 1, 1, 0, 1);
    const auto split = plot("丁户", 4, "3");
    planting(split, "", 2);
    planting(split, "", 2);
    const auto other_group = plot("戊户", 5, "4");

    EXPECT_EQ(api.post("/api/farm/fill-planters", {{"village", "新村"}}, As::staff).detail(), "请先选择组别");
    const auto filled = api.post("/api/farm/fill-planters", {{"group_name", "3"}}, As::staff);
    ASSERT_EQ(filled.status, 200) << filled.body;
    // The plot without a row and the one with a single nameless row are filled with their
    // household's name; the named plot and the split plot are skipped.
    EXPECT_EQ(filled.json["msg"], "已填 2 户，跳过 2 户");
    EXPECT_EQ(shares(bare), (Shares{{"甲户", 2.0, 0.0, 0.0, 0.0, 0.0}}));
    EXPECT_EQ(shares(unnamed)[0][0], "乙户");
    EXPECT_TRUE(shares(other_group).empty());
    // With only_empty off, an existing name is overwritten. The unknown id 999 counts neither as
    // filled nor as skipped.
    const auto by_ids = api.post("/api/farm/fill-planters", {{"plot_ids", {named, 999}}, {"planter_name", "新人"}, {"only_empty", false}}, As::staff);
    EXPECT_EQ(by_ids.json["filled"], 1);
    EXPECT_EQ(by_ids.json["skipped"], 0);
    EXPECT_EQ(op_log(api, "update", "farm_fill_planters")["detail"], "filled=1");

    EXPECT_EQ(api.post("/api/farm/fill-crops-group", {{"group_name", "3"}, {"crop", "rice"}}, As::staff).detail(), "请选择稻作类型");
    EXPECT_EQ(api.post("/api/farm/fill-crops-group", {{"crop", "middle_rice"}}, As::staff).detail(), "请先选择组别");
    // Crop fills count rows, not households: the split plot brings two, so the group has five
    // rows, of which four can take ratoon rice.
    const auto ratoon = api.post("/api/farm/fill-crops-group", {{"group_name", "3"}, {"crop", "ratoon_rice"}}, As::staff);
    EXPECT_EQ(ratoon.json["msg"], "本组「再生稻」全种：已更新 4 条，跳过 1 条");  // early and late rice: no ratoon
    const auto middle = api.post("/api/farm/fill-crops-group", {{"group_name", "3"}, {"crop", "middle_rice"}}, As::staff);
    EXPECT_EQ(middle.json["filled"], 5);
    // Filling middle rice clears the early and late rice of 1 that can't stand beside it, so this
    // row is updated now although the ratoon fill skipped it.
    EXPECT_EQ(shares(named), (Shares{{"新人", 1.0, 0.0, 1.0, 0.0, 0.0}}));
    EXPECT_EQ(shares(unnamed), (Shares{{"乙户", 3.0, 0.0, 3.0, 0.0, 3.0}}));  // area 0 takes the land
    // Each row of a split plot is filled up to its own area of 2, not the land of 4. The name also
    // comes from the crop fill, since the planter fill had passed this plot over.
    EXPECT_EQ(shares(split)[0], (std::vector<Json>{"丁户", 2.0, 0.0, 2.0, 0.0, 2.0}));
}

TEST_F(FarmTest, PlotListChoosesTheFirstGroupAndSearches) {
    const auto a = plot("张三", 2, "10", "新村", "43012319900101123X");
    const auto b = plot("李四", 3, "2", "新村");
    plot("王五", 1, "2", "旧村");
    plot("无组", 1, "", "新村");
    planting(a, "赵六", 1);
    planting(a, "钱七", 1);

    // No group is asked for, so the list settles on the first one. Groups sort as numbers, 2
    // before 10, and the plot without a group adds no entry to the list of choices.
    const auto first = api.get("/api/farm/plots?village=%E6%96%B0%E6%9D%91");  // 新村
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json["filters"]["group_name"], "2");
    EXPECT_EQ(first.json["filters"]["groups"], (Json{"2", "10"}));
    EXPECT_EQ(first.json["filters"]["villages"], (Json{"新村", "旧村"}));
    ASSERT_EQ(first.json["items"].size(), 1u);
    EXPECT_EQ(first.json["items"][0]["id"], b);
    // A listed plot without rows still has its key in the plantings, with an empty array, so a
    // reader can look up each listed id.
    EXPECT_EQ(first.json["plantings"][std::to_string(b)], Json::array());

    const auto all_groups = api.get("/api/farm/plots?group_name=10");
    const Json item = all_groups.json["items"][0];
    EXPECT_EQ(item["planter_names"], "赵六、钱七");
    EXPECT_EQ(item["planter_name"], "赵六");
    EXPECT_EQ(item["planter_count"], 2);
    EXPECT_EQ(item["left_area"], 0.0);
    EXPECT_EQ(item["created_at"].get<std::string>().size(), 19u);
    EXPECT_EQ(all_groups.json["plantings"][std::to_string(a)].size(), 2u);

    // The plot is in group 10 while the default group would be 2, so finding it shows that a
    // search isn't narrowed to the first group. The three words match the household, the ID card
    // and the second planter.
    for (const char* q : {"%E5%BC%A0", "1990", "%E9%92%B1%E4%B8%83"}) {  // 张, part of the ID card, 钱七
        const auto found = api.get(std::string("/api/farm/plots?q=") + q);
        ASSERT_EQ(found.json["items"].size(), 1u) << q;
        EXPECT_EQ(found.json["items"][0]["id"], a) << q;
    }
    // A viewer sees the number masked and finds the plot only by the whole number.
    EXPECT_EQ(api.get("/api/farm/plots?q=1990", As::viewer).json["items"].size(), 0u);
    const auto masked = api.get("/api/farm/plots?q=43012319900101123X", As::viewer);
    EXPECT_EQ(masked.json["items"][0]["id_card"], "4301**********123X");
    EXPECT_EQ(api.get(plot_path(a, "/plantings"), As::viewer).json["plot"]["id_card"], "4301**********123X");
    // The village narrows the groups but not the villages, so the other village can still be
    // chosen.
    EXPECT_EQ(api.get("/api/farm/filters?village=%E6%97%A7%E6%9D%91").json, (Json{{"villages", {"新村", "旧村"}}, {"groups", {"2"}}}));
    EXPECT_EQ(api.get("/api/farm/plots/x/plantings").status, 422);
}

}  // namespace
}  // namespace vamor::test
