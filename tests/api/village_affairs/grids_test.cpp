// Grids over real HTTP: saving with the buildings normalised and only admins writing, staff
// assignment, the list with its coverage figures and "mine", and the households a grid covers.
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using GridsTest = ApiTest;

// The query sorts the rows, so tests compare which buildings are stored and not the order they
// were saved in. A grid without building rows gives an empty array, not null.
Json building_rows(const ApiServer& api, std::int64_t gid) {
    Json out = Json::array();
    for (const auto& row : rows(api, "SELECT building FROM grid_buildings WHERE grid_id=%s ORDER BY building", {gid}))
        out.push_back(row["building"]);
    return out;
}

// Finds one grid by reading the whole list as the given caller, so a test checks what the list
// endpoint shows and not the table. A grid missing from the answer gives null, which then fails
// the comparison made on it.
Json grid_item(const ApiServer& api, std::int64_t gid, As as = As::admin, const std::string& query = "") {
    const auto r = api.get("/api/grids" + query, as);
    for (const auto& item : r.json["items"])
        if (item["id"] == gid) return item;
    return nullptr;
}

TEST_F(GridsTest, SavingNormalisesTheBuildingsAndOnlyAdminsWrite) {
    // The buildings text mixes a full-width comma, a blank piece and a repeated 2. Both kinds of
    // comma split it and the blank piece is dropped.
    const auto created = api.post("/api/grids", {{"name", " 一网格 "}, {"code", "01"}, {"buildings", "1，2, ,3,2"}});
    ASSERT_EQ(created.status, 200) << created.body;
    const auto gid = created.json["id"].get<std::int64_t>();
    // The text column keeps the repeat, "1,2,3,2"; only the rows in grid_buildings are made
    // unique.
    EXPECT_EQ(rows(api, "SELECT name, code, buildings, leader_user_id FROM grids WHERE id=%s", {gid})[0],
              (Json{{"name", "一网格"}, {"code", "01"}, {"buildings", "1,2,3,2"}, {"leader_user_id", nullptr}}));
    EXPECT_EQ(building_rows(api, gid), (Json{"1", "2", "3"}));
    // The list shows the unique buildings joined with "、", so neither the stored text nor its
    // repeat reaches the reader.
    EXPECT_EQ(grid_item(api, gid)["buildings"], "1、2、3");
    // The log keeps the name as it was sent, blanks included, although the grid itself is stored
    // with the trimmed name.
    EXPECT_EQ(op_log(api, "create", "grid"), (Json{{"user_id", api.user_id(As::admin)}, {"target_id", gid}, {"detail", " 一网格 "}}));

    const std::string path = "/api/grids/" + std::to_string(gid);
    // Each case gives the buildings sent, the sorted rows expected and the text column expected.
    // An array is trimmed and loses its blanks but keeps order and repeats in the text: " B ",
    // "A", "", "A" becomes "B,A,A" with rows A and B. The mark "、" does not split input, so "甲、乙"
    // is one building. A bare number is taken as text, and null clears both places.
    const struct {
        Json buildings;
        Json rows;
        std::string column;
    } saves[] = {
        {Json{" B ", "A", "", "A"}, Json{"A", "B"}, "B,A,A"},
        {"甲、乙", Json{"甲、乙"}, "甲、乙"},
        {7, Json{"7"}, "7"},
        {nullptr, Json::array(), ""},
    };
    // All cases save to the same grid, so a row left over from the case before would show up in
    // the next comparison. The last case leaves the grid without buildings.
    for (const auto& c : saves) {
        const auto r = api.put(path, {{"name", "一网格"}, {"buildings", c.buildings}});
        ASSERT_EQ(r.status, 200) << c.buildings << " " << r.body;
        EXPECT_EQ(building_rows(api, gid), c.rows) << c.buildings;
        EXPECT_EQ(value(api, "SELECT buildings FROM grids WHERE id=%s", {gid}), c.column) << c.buildings;
    }

    // A blank name, here with a full-width space, is refused with 400, while a missing name or a
    // leader id of the wrong type is 422. Creating and changing a grid have their own messages for
    // staff; deleting it and the staff routes share a general one. The two 99999 cases on the
    // staff route tell an unknown user (400) from an unknown grid (404).
    expect_refusals(api, {
        {"POST", "/api/grids", {{"name", "二网格"}}, As::staff, 403, "仅管理员可新建网格"},
        {"POST", "/api/grids", {{"name", "二网格"}}, As::viewer, 403, "只读账号无写权限"},
        {"POST", "/api/grids", {{"name", " 　"}}, As::admin, 400, "请填写网格名称"},
        {"POST", "/api/grids", {{"code", "02"}}, As::admin, 422, ""},
        {"POST", "/api/grids", {{"name", "二网格"}, {"leader_user_id", "甲"}}, As::admin, 422, ""},
        {"PUT", path, {{"name", "改名"}}, As::staff, 403, "仅管理员可修改网格"},
        {"PUT", "/api/grids/99999", {{"name", "改名"}}, As::admin, 404, "网格不存在"},
        {"DELETE", path, nullptr, As::staff, 403, "需要管理员权限"},
        {"DELETE", "/api/grids/99999", nullptr, As::admin, 404, "网格不存在"},
        {"POST", path + "/staff", {{"user_id", 99999}}, As::admin, 400, "用户不存在"},
        {"POST", "/api/grids/99999/staff", {{"user_id", api.user_id(As::staff)}}, As::admin, 404, "网格不存在"},
        {"POST", path + "/staff", {{"user_id", api.user_id(As::staff)}}, As::staff, 403, "需要管理员权限"},
        {"POST", path + "/staff", {{"is_leader", true}}, As::admin, 422, ""},
        {"DELETE", path + "/staff/1", nullptr, As::viewer, 403, "需要管理员权限"},
    });
    // None of the refused calls may leave a trace: still one grid, under its old name, and nobody
    // assigned to it.
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM grids"), 1);
    EXPECT_EQ(value(api, "SELECT name FROM grids"), "一网格");
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM grid_staff"), 0);

    ASSERT_EQ(api.del(path).status, 200);
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM grids"), 0);
    // The log row outlives the grid it names, so the id is still found there after the delete.
    EXPECT_EQ(op_log(api, "delete", "grid")["target_id"], gid);
}

// Assigning the same user again must update the existing assignment, not add a second one, and the
// leader flag must also reach the grid's own leader fields.
TEST_F(GridsTest, StaffAreAssignedOnceAndALeaderBecomesTheGridsLeader) {
    const auto gid = api.post("/api/grids", {{"name", "一网格"}}).json["id"].get<std::int64_t>();
    const std::string staff_path = "/api/grids/" + std::to_string(gid) + "/staff";
    const auto staff = api.user_id(As::staff), viewer = api.user_id(As::viewer);
    ASSERT_EQ(api.post(staff_path, {{"user_id", staff}}).status, 200);
    ASSERT_EQ(api.post(staff_path, {{"user_id", viewer}}).status, 200);
    // The viewer is already assigned as an ordinary member, so this call only raises the flag.
    // That is why the count below is 2 after three calls.
    ASSERT_EQ(api.post(staff_path, {{"user_id", viewer}, {"is_leader", true}}).status, 200);
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM grid_staff"), 2);
    // The leader comes first although the other user was assigned before.
    EXPECT_EQ(grid_item(api, gid)["staff"],
              (Json{{{"user_id", viewer}, {"username", "viewer"}, {"display_name", "viewer用户"}, {"is_leader", true}},
                    {{"user_id", staff}, {"username", "staff"}, {"display_name", "staff用户"}, {"is_leader", false}}}));
    // The grid stores the leader's display name next to the id, not the username.
    EXPECT_EQ(rows(api, "SELECT leader_user_id, leader_name FROM grids")[0],
              (Json{{"leader_user_id", viewer}, {"leader_name", "viewer用户"}}));
    EXPECT_EQ(op_log(api, "update", "grid")["detail"], "staff=" + std::to_string(viewer));

    // Removing the leader leaves the grid's leader fields as they were; removing nobody is no error.
    ASSERT_EQ(api.del(staff_path + "/" + std::to_string(viewer)).status, 200);
    EXPECT_EQ(api.del(staff_path + "/99999").status, 200);
    // Only the removed user's row is gone; the other assignment stays.
    EXPECT_EQ(value(api, "SELECT user_id FROM grid_staff"), staff);
    EXPECT_EQ(value(api, "SELECT leader_user_id FROM grids"), viewer);
    // A removal that matched nobody is logged all the same, with the id that was asked for.
    EXPECT_EQ(op_log(api, "update", "grid")["detail"], "remove_staff=99999");
}

// Grid 1 covers buildings 1 and 2 by its rows; grid 2 covers A and B only by its buildings text;
// grid 3 covers nothing.
struct Village {
    // The vectors are indexed by the number at the end of the household number, so hh_one[5] is
    // "G1-5" and hh_two[1] is "G2-1".
    std::int64_t one, two, three;
    std::vector<std::int64_t> hh_one, hh_two;
};

// Writes the grids straight to the tables, because the test needs rows without text and text
// without rows, a state in which the two sources of buildings disagree. The figures expected by
// both tests below are counted from this data, so a change here changes them.
Village make_village(const ApiServer& api) {
    Village v;
    v.one = exec(api, "INSERT INTO grids(name, buildings) VALUES('一网格', '')");
    // Building 2 goes in before 1, so a list that comes back as 1, 2 has been sorted.
    exec(api, "INSERT INTO grid_buildings(grid_id, building) VALUES(%s,'2'),(%s,'1')", {v.one, v.one});
    v.two = exec(api, "INSERT INTO grids(name, buildings) VALUES('二网格', 'A,B')");
    v.three = exec(api, "INSERT INTO grids(name) VALUES('三网格')");
    // The first two rooms are swapped: household 0 is in 102 and household 1 in 101. Sorting by
    // room therefore differs from sorting by household number.
    const std::string rooms[] = {"102", "101", "201", "202", "203", "301", "302", "303"};
    for (int i = 0; i < 8; ++i) {
        // Households 0 to 2 live in building 1 and 3 to 7 in building 2. The address ends in the
        // same index, which lets a search for an address find exactly one household.
        const auto house = make_house(api, i < 3 ? "1" : "2", "1单元", rooms[i], "幸福路" + std::to_string(i));
        v.hh_one.push_back(make_household(api, "G1-" + std::to_string(i), "户主" + std::to_string(i), house));
    }
    for (int i = 0; i < 3; ++i)
        v.hh_two.push_back(make_household(api, "G2-" + std::to_string(i), "乙户" + std::to_string(i), make_house(api, "A")));
    // No grid covers building 9, so this household must not appear in any count.
    make_household(api, "外-1", "楼外户", make_house(api, "9"));
    // Household 7, in room 303, goes to the recycle bin only after it was placed, so it keeps its
    // house and its building.
    exec(api, "UPDATE households SET deleted_at='2024-01-01 00:00:00' WHERE id=%s", {v.hh_one[7]});

    // Grid one gets four visits today at three households, as household 0 is visited twice; grid
    // two gets one visit.
    const std::string today = years_ago(0);
    for (const auto hh : {v.hh_one[0], v.hh_one[0], v.hh_one[3], v.hh_one[7], v.hh_two[1]})
        exec(api, "INSERT INTO visit_records(household_id, visit_date) VALUES(%s,%s)", {hh, today});
    // This visit is far outside the current month, so household 5 does not count as visited.
    exec(api, "INSERT INTO visit_records(household_id, visit_date) VALUES(%s,'2000-01-01')", {v.hh_one[5]});
    // Placed by its household's building, whatever grid it was filed under.
    exec(api, "INSERT INTO disputes(title, status, household_id, grid_id) VALUES('争地', '处理中', %s, %s)",
         {v.hh_one[4], v.two});
    // A closed dispute raises the total of grid one but not its open count.
    exec(api, "INSERT INTO disputes(title, status, household_id) VALUES('漏水', '已办结', %s)", {v.hh_one[1]});
    // Filed under grid one but without a household, this dispute is in neither figure: the total
    // of 2 is made up of the two disputes above.
    exec(api, "INSERT INTO disputes(title, status, grid_id) VALUES('噪音', '待处理', %s)", {v.one});
    exec(api, "INSERT INTO grid_staff(grid_id, user_id, is_leader) VALUES(%s,%s,0)", {v.two, api.user_id(As::staff)});
    return v;
}

TEST_F(GridsTest, ListGivesEachGridsCoverageAndMineKeepsToTheCallersGrids) {
    const Village v = make_village(api);
    const auto all = api.get("/api/grids", As::viewer);
    ASSERT_EQ(all.status, 200) << all.body;
    ASSERT_EQ(all.json["items"].size(), 3u);
    const Json& one = all.json["items"][0];
    EXPECT_EQ(one["id"], v.one);
    // The text column of this grid is empty, so the buildings can only come from its rows.
    EXPECT_EQ(one["building_list"], (Json{"1", "2"}));
    // The deleted household still counts, and so do its visits.
    EXPECT_EQ(one["stats"], (Json{{"households", 8}, {"visits_month", 4}, {"visited_households", 3},
                                  {"visit_rate", 37.5}, {"disputes_open", 1}, {"disputes_total", 2}}));
    const Json& two = all.json["items"][1];
    EXPECT_EQ(two["buildings"], "A、B");
    // One visited household of three gives 33.3, rounded to one decimal. The dispute filed under
    // this grid is missing because its household lives in grid one's building.
    EXPECT_EQ(two["stats"], (Json{{"households", 3}, {"visits_month", 1}, {"visited_households", 1},
                                  {"visit_rate", 33.3}, {"disputes_open", 0}, {"disputes_total", 0}}));
    EXPECT_EQ(two["staff"][0]["username"], "staff");
    const Json& three = all.json["items"][2];
    EXPECT_EQ(three["building_list"], Json::array());
    EXPECT_EQ(three["stats"]["households"], 0);
    // A grid without households has a rate of zero; the division by the number of households must
    // not be made there.
    EXPECT_EQ(three["stats"]["visit_rate"], 0.0);

    // "mine" keeps staff to the grids they are assigned to, and a viewer assigned to none gets an
    // empty list. For an admin it narrows nothing.
    const struct {
        As as;
        std::string query;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {As::staff, "?mine=true", {v.two}},
        {As::viewer, "?mine=true", {}},
        {As::admin, "?mine=true", {v.one, v.two, v.three}},
        {As::staff, "?mine=false", {v.one, v.two, v.three}},
    };
    for (const auto& c : cases) {
        std::vector<std::int64_t> ids;
        const auto r = api.get("/api/grids" + c.query, c.as);
        for (const auto& item : r.json["items"]) ids.push_back(item["id"].get<std::int64_t>());
        EXPECT_EQ(ids, c.ids) << c.query;
    }
    EXPECT_EQ(api.get("/api/grids", As::anon).status, 401);
}

// Unlike the coverage figures, this list drops deleted households, so the same grid shows 7 here
// and 8 in its statistics.
TEST_F(GridsTest, HouseholdsOfAGridLeaveTheRecycleBinOut) {
    const Village v = make_village(api);
    const auto path = [](std::int64_t gid, const std::string& query = "") {
        return "/api/grids/" + std::to_string(gid) + "/households" + query;
    };
    const auto r = api.get(path(v.one), As::viewer);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["total"], 7);
    EXPECT_EQ(r.json["buildings"], (Json{"1", "2"}));
    std::vector<std::string> order;
    for (const auto& item : r.json["items"]) order.push_back(item["household_no"].get<std::string>());
    // The order is by building and then room, so G1-1 in room 101 comes before G1-0 in room 102.
    EXPECT_EQ(order, (std::vector<std::string>{"G1-1", "G1-0", "G1-2", "G1-3", "G1-4", "G1-5", "G1-6"}));
    const Json& first = r.json["items"][0];
    EXPECT_EQ(first["id"], v.hh_one[1]);
    EXPECT_EQ(first["house_address"], "幸福路1");
    EXPECT_EQ(first["building"], "1");
    EXPECT_EQ(first["unit"], "1单元");
    EXPECT_EQ(first["room_no"], "101");

    // The search looks at the holder's name, the address, the room and the household number. The
    // total counts all matches and not the page: page 2 of 5 holds the last two of seven. An
    // unknown grid answers with an empty list, not with 404.
    const struct {
        std::int64_t gid;
        std::string query;
        int total;
        std::vector<std::string> numbers;
    } cases[] = {
        {v.one, "?q=%E6%88%B7%E4%B8%BB5", 1, {"G1-5"}},  // "户主5"
        {v.one, "?q=%E5%B9%B8%E7%A6%8F%E8%B7%AF6", 1, {"G1-6"}},  // "幸福路6"
        {v.one, "?q=30", 2, {"G1-5", "G1-6"}},  // rooms 301 and 302; 303 is in the recycle bin
        {v.one, "?q=G1-7", 0, {}},
        {v.one, "?page=2&page_size=5", 7, {"G1-5", "G1-6"}},
        {v.two, "", 3, {"G2-0", "G2-1", "G2-2"}},
        {v.three, "", 0, {}},
        {99999, "", 0, {}},
    };
    for (const auto& c : cases) {
        const auto page = api.get(path(c.gid, c.query));
        ASSERT_EQ(page.status, 200) << c.query << " " << page.body;
        EXPECT_EQ(page.json["total"], c.total) << c.gid << c.query;
        std::vector<std::string> numbers;
        for (const auto& item : page.json["items"]) numbers.push_back(item["household_no"].get<std::string>());
        EXPECT_EQ(numbers, c.numbers) << c.gid << c.query;
    }
    // Pages start at 1 and a page holds at most 200 households; values outside are refused, not
    // clamped.
    for (const char* bad : {"?page=0", "?page_size=201"}) EXPECT_EQ(api.get(path(v.one, bad)).status, 422) << bad;
}

}  // namespace
}  // namespace vamor::test
