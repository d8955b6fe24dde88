// The to-dos and the workbench over real HTTP: each source of to-dos with its titles, limits and
// order, the day's figures, the caller's grids, the latest notices and the roster, also on a
// database that has no roster table yet.
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using WorkbenchTest = ApiTest;

std::int64_t dispute(const ApiServer& api, const std::string& title, const std::string& status,
                     const Json& occur_date = nullptr, const Json& household_id = nullptr) {
    return exec(api, "INSERT INTO disputes(title, status, occur_date, household_id) VALUES(%s,%s,%s,%s)",
                {title, status, occur_date, household_id});
}

// The fixed visit type and reason come back in the to-do's extra values, so changing them here
// breaks the expected items.
std::int64_t visit(const ApiServer& api, const Json& household_id, const Json& visit_date,
                   const Json& next_follow_date = nullptr) {
    return exec(api,
                "INSERT INTO visit_records(household_id, visit_date, next_follow_date, visit_type, reason)"
                " VALUES(%s,%s,%s,'入户走访','回访')",
                {household_id, visit_date, next_follow_date});
}

Json titles_of(const Json& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(item["title"]);
    return out;
}

TEST_F(WorkbenchTest, EveryKindOfToDoWithItsTitleAndPlace) {
    // Dates are relative to the day of the run, so what is overdue stays overdue. A second
    // argument of -1 gives the day before.
    const std::string yesterday = years_ago(0, -1), today = years_ago(0), long_ago = years_ago(1);
    // Households: one without a living head, one whose head died, and those that raise nothing.
    const auto no_head = make_household(api, "0101", "");
    make_member(api, no_head, "赵甲", "子");
    // The dead 户主 does not count, although head_name still names him; the living daughter is what
    // raises the to-do.
    const auto head_died = make_household(api, "", "钱老");
    make_member(api, head_died, "钱老", "户主", "男", "去世");
    make_member(api, head_died, "钱小", "女", "女");
    const auto fine = make_household(api, "0103", "孙丙");
    make_member(api, fine, "孙丙", "户主");
    // Neither resident may count as living here: 李丁 is dead, and 李戊 is 在世 but inserted with a
    // timestamp. With nobody living there is no one to become head, so no to-do is expected.
    const auto all_dead = make_household(api, "0104", "李丁");
    make_member(api, all_dead, "李丁", "子", "男", "去世");
    make_resident(api, all_dead, "李戊", "在世", "2024-01-01 00:00:00");
    const auto empty_status = make_household(api, "0105", "周己");
    make_member(api, empty_status, "周己", "子", "男", "");  // an empty life status is not living here
    // The living member added below would raise a to-do if the household's deleted_at were
    // ignored.
    exec(api, "INSERT INTO households(household_no, head_name, deleted_at) VALUES('0106','吴庚','2024-01-01 00:00:00')");
    const auto deleted = api::json_int(value(api, "SELECT id FROM households WHERE household_no='0106'"));
    make_member(api, deleted, "吴庚", "子");

    // Follow-ups: due today (not overdue), overdue with a head name, a number only, neither.
    visit(api, fine, long_ago, today);
    // Overdue means strictly before today, and a visit without a follow-up date raises nothing.
    // The title falls back from head name to household number to the visit's id, so 孙丙 wins here
    // over 0103.
    const auto by_head = visit(api, fine, long_ago, yesterday);
    const auto by_no = visit(api, no_head, long_ago, long_ago);
    const auto by_id = visit(api, nullptr, long_ago, years_ago(0, -2));
    visit(api, fine, long_ago, nullptr);

    const auto pending = dispute(api, "宅基地纠纷", "待处理", "2026-03-01");
    // An empty title falls back to the dispute's id in the to-do.
    const auto working = dispute(api, "", "处理中");
    dispute(api, "已结的事", "已办结");
    const auto pending_later = dispute(api, "噪音扰民", "待处理");

    const auto r = api.get("/api/todos", As::viewer);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["total"], 8);
    EXPECT_EQ(r.json["summary"], (Json{{"need_head", 2}, {"visit_overdue", 3}, {"dispute", 3}}));
    const std::string no_head_id = std::to_string(no_head), head_died_id = std::to_string(head_died);
    // Households come first, newest first, then visits by oldest follow-up date: a year ago, two
    // days ago, yesterday. Waiting disputes follow, newest first, and the one in hand is last.
    EXPECT_EQ(titles_of(r.json["items"]),
              (Json{"待指定户主：户#" + head_died_id + " （登记户主 钱老）",
                    "待指定户主：户#" + no_head_id + " 0101（登记户主 -）", "走访跟进逾期：0101",
                    "走访跟进逾期：#" + std::to_string(by_id), "走访跟进逾期：孙丙", "调解诉求未办结：噪音扰民", "调解诉求未办结：宅基地纠纷",
                    "调解诉求未办结：#" + std::to_string(working)}));
    const Json& items = r.json["items"];
    EXPECT_EQ(items[0], (Json{{"type", "need_head"}, {"priority", 1}, {"title", items[0]["title"]},
                              {"ref_id", head_died}, {"extra", {{"household_no", ""}, {"head_name", "钱老"}}},
                              {"goto", "households"}}));
    EXPECT_EQ(items[4], (Json{{"type", "visit_overdue"}, {"priority", 1}, {"title", "走访跟进逾期：孙丙"},
                              {"ref_id", by_head},
                              {"extra", {{"next_follow_date", yesterday}, {"visit_type", "入户走访"}, {"reason", "回访"}}},
                              {"goto", "visits"}}));
    EXPECT_EQ(items[2]["ref_id"], by_no);
    EXPECT_EQ(items[6], (Json{{"type", "dispute"}, {"priority", 2}, {"title", "调解诉求未办结：宅基地纠纷"},
                              {"ref_id", pending}, {"extra", {{"status", "待处理"}, {"occur_date", "2026-03-01"}}},
                              {"goto", "disputes"}}));
    EXPECT_EQ(items[5]["ref_id"], pending_later);
    // 处理中 ranks 3 against 2 for 待处理, which puts this dispute last although it was added after
    // 宅基地纠纷.
    EXPECT_EQ(items[7]["priority"], 3);
    EXPECT_EQ(api.get("/api/todos", As::anon).status, 401);
}

TEST_F(WorkbenchTest, EachSourceStopsAtFiftyAndTheWorkbenchShowsThirty) {
    // The waiting disputes go in first so that the 20 in hand are the newest. The limit picks 50
    // by age before sorting by priority, so 待办0 to 待办9 drop out; swapping the two loops would
    // change which ones do.
    for (int i = 0; i < 40; ++i) dispute(api, "待办" + std::to_string(i), "待处理");
    for (int i = 0; i < 20; ++i) dispute(api, "在办" + std::to_string(i), "处理中");
    for (int i = 0; i < 3; ++i) make_member(api, make_household(api, "H" + std::to_string(i), "某"), "某子", "子");

    const auto todos = api.get("/api/todos");
    ASSERT_EQ(todos.status, 200) << todos.body;
    // The 50 newest disputes: all 20 in hand and 30 of the waiting ones, waiting ones first.
    EXPECT_EQ(todos.json["total"], 53);
    EXPECT_EQ(todos.json["summary"], (Json{{"need_head", 3}, {"dispute", 50}}));
    EXPECT_EQ(todos.json["items"][3]["title"], "调解诉求未办结：待办39");
    // Items 0 to 2 are the households, so the 30 waiting disputes fill 3 to 32, from 待办39 down to
    // 待办10, and those in hand begin at 33.
    EXPECT_EQ(todos.json["items"][32]["title"], "调解诉求未办结：待办10");
    EXPECT_EQ(todos.json["items"][33]["title"], "调解诉求未办结：在办19");

    const auto wb = api.get("/api/workbench");
    ASSERT_EQ(wb.status, 200) << wb.body;
    // The workbench cuts the list but not the figures: the total stays 53 while 30 items are sent.
    EXPECT_EQ(wb.json["todos"]["total"], 53);
    EXPECT_EQ(wb.json["todos"]["summary"], todos.json["summary"]);
    ASSERT_EQ(wb.json["todos"]["items"].size(), 30u);
    EXPECT_EQ(wb.json["todos"]["items"][29], todos.json["items"][29]);
}

TEST_F(WorkbenchTest, FiguresGridsNoticesAndRoster) {
    const auto t = id_card::today_ymd();
    // Visits count from this day on with no upper end: this day and a date next year count, a date
    // last year does not, which gives 2.
    const std::string month_start = id_card::iso_text({t.year, t.month, 1});
    const auto a1 = make_house(api, "A1"), a2 = make_house(api, "A2"), b1 = make_house(api, "B1");
    const auto h1 = make_household(api, "1", "甲", a1);
    make_household(api, "2", "乙", a1);
    make_household(api, "3", "丙", a2);
    make_household(api, "4", "丁", b1);
    // Deleted, yet vacant, separated and in A1: ignoring deleted_at would raise the household
    // figures and the grid counts below.
    exec(api, "INSERT INTO households(household_no, house_id, is_vacant, is_separated, deleted_at)"
              " VALUES('5', %s, 1, 1, '2024-01-01 00:00:00')", {a1});
    exec(api, "UPDATE households SET is_vacant=1 WHERE id=%s", {h1});
    // It has no house, so it is one of the 5 households but belongs to no grid. A null is_vacant
    // does not count as vacant.
    exec(api, "INSERT INTO households(household_no, is_separated, is_vacant) VALUES('6', 1, NULL)");
    make_member(api, h1, "甲", "户主");
    // A null life status counts as living, unlike the empty one in the to-do test, so 甲 and 乙 make
    // 2 living residents.
    make_resident(api, h1, "乙", nullptr);
    make_resident(api, h1, "丙", "去世");
    make_resident(api, h1, "丁", "在世", "2024-01-01 00:00:00");
    visit(api, h1, month_start);
    visit(api, h1, years_ago(-1));  // later dates count too
    visit(api, h1, years_ago(1));
    dispute(api, "甲", "待处理");
    dispute(api, "乙", "处理中");
    dispute(api, "丙", "已办结");

    // Grids: the grid column of buildings is never read here; a building in two grids counts twice.
    std::vector<std::int64_t> grids;
    for (int i = 1; i <= 10; ++i)
        grids.push_back(exec(api, "INSERT INTO grids(name, buildings) VALUES(%s, 'B1')", {"网格" + std::to_string(i)}));
    // A1 holds two households that are not deleted, A2 and B1 one each, so 网格1 gets 3, 网格2 gets 2
    // and 网格10 gets 1. The blank building must not show up in the list of 网格1.
    for (const auto& [grid, building] : std::vector<std::pair<std::int64_t, std::string>>{
             {grids[0], "A1"}, {grids[0], "A2"}, {grids[0], " "}, {grids[1], "A1"}, {grids[9], "B1"}})
        exec(api, "INSERT INTO grid_buildings(grid_id, building) VALUES(%s,%s)", {grid, building});
    exec(api, "INSERT INTO grid_staff(grid_id, user_id) VALUES(%s,%s)", {grids[1], api.user_id(As::staff)});
    exec(api, "INSERT INTO grid_staff(grid_id, user_id) VALUES(%s,%s)", {grids[9], api.user_id(As::staff)});

    // 通知9 is left with status 0 and must not appear. Eight of the other nine are listed, the
    // pinned one first and then the newest, so 通知1 drops off.
    for (int i = 1; i <= 10; ++i)
        exec(api, "INSERT INTO notices(title, content, is_pinned, status, user_id) VALUES(%s,'内容',%s,%s,%s)",
             {"通知" + std::to_string(i), i == 2 ? 1 : 0, i == 9 ? 0 : 1, api.user_id(As::staff)});
    // Groups already in the table would show up among the leaders expected below.
    exec(api, "DELETE FROM village_groups");
    exec(api, "UPDATE village_groups SET leader_name=' 王组长 ', phone=' 138 ' WHERE id=%s", {make_group(api, "一组", 1)});
    make_group(api, "二组", 2);
    // With neither name nor leader this group is left out of the roster. The next one has a blank
    // name but a leader, so it is kept, and its sort value 0 puts it first.
    make_group(api, "", 3);
    exec(api, "UPDATE village_groups SET leader_name='赵组长' WHERE id=%s", {make_group(api, " ", 0)});

    const auto r = api.get("/api/workbench", As::staff);
    ASSERT_EQ(r.status, 200) << r.body;
    Json keys = Json::array();
    // Iteration follows the reply's own order, so this pins the order of the keys as well as their
    // names.
    for (const auto& [key, _] : r.json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (Json{"as_of", "stats", "todos", "my_grids", "notices", "roster"}));
    EXPECT_EQ(r.json["as_of"], id_card::iso_text(t));
    EXPECT_EQ(r.json["stats"], (Json{{"living_residents", 2}, {"households", 5}, {"visits_month", 2},
                                     {"disputes_open", 2}, {"vacant_households", 1}, {"separated_households", 1}}));
    EXPECT_EQ(r.json["my_grids"], (Json::array({{{"id", grids[1]}, {"name", "网格2"}, {"households", 2}, {"buildings", {"A1"}}},
                                                {{"id", grids[9]}, {"name", "网格10"}, {"households", 1}, {"buildings", {"B1"}}}})));
    const auto admin = api.get("/api/workbench").json["my_grids"];
    // This caller is on no grid's staff yet gets eight of the ten grids, while the viewer, also on
    // none, gets an empty list.
    ASSERT_EQ(admin.size(), 8u);
    EXPECT_EQ(admin[0], (Json{{"id", grids[0]}, {"name", "网格1"}, {"households", 3}, {"buildings", {"A1", "A2"}}}));
    // This grid's own buildings column says B1, so the zero shows that the count rests on
    // grid_buildings.
    EXPECT_EQ(admin[2], (Json{{"id", grids[2]}, {"name", "网格3"}, {"households", 0}, {"buildings", Json::array()}}));
    EXPECT_EQ(api.get("/api/workbench", As::viewer).json["my_grids"], Json::array());

    const Json& notices = r.json["notices"];
    EXPECT_EQ(titles_of(notices), (Json{"通知2", "通知10", "通知8", "通知7", "通知6", "通知5", "通知4", "通知3"}));
    Json note_keys = Json::array();
    for (const auto& [key, _] : notices[0].items()) note_keys.push_back(key);
    EXPECT_EQ(note_keys, (Json{"id", "title", "content", "is_pinned", "created_at", "author_name"}));
    EXPECT_EQ(notices[0]["author_name"], "staff用户");
    EXPECT_EQ(notices[0]["created_at"].get<std::string>().size(), 19u);

    // No roster table on this database yet: the four teams are empty, the group leaders are not.
    const Json& roster = r.json["roster"];
    // Teams without members must still be present as empty arrays, so a client can loop over them
    // without checking for a missing key.
    for (const char* team : {"committee", "stationed", "finance", "grid"}) EXPECT_EQ(roster[team], Json::array()) << team;
    EXPECT_EQ(roster["group_leaders"], (Json::array({{{"group", ""}, {"leader", "赵组长"}, {"phone", ""}},
                                                      {{"group", "一组"}, {"leader", "王组长"}, {"phone", "138"}},
                                                      {{"group", "二组"}, {"leader", ""}, {"phone", ""}}})));
}

TEST_F(WorkbenchTest, RosterListsTheCurrentMembersOfEachTeam) {
    // A roster table of an older database, where team and duty may be null.
    exec(api, "DROP TABLE committee_members");
    // The drop above is needed because IF NOT EXISTS would leave an existing table as it is. This
    // one has no resident or grid columns, so the roster must be built without them. The two texts
    // differ in each backend's auto-increment syntax and column types.
    exec(api, test_backend() == db::Backend::sqlite
                  ? "CREATE TABLE IF NOT EXISTS committee_members(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT,"
                    " role_title TEXT, duty_desc TEXT, team_type TEXT, is_current INTEGER, sort_order INTEGER)"
                  : "CREATE TABLE IF NOT EXISTS committee_members(id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(64),"
                    " role_title VARCHAR(64), duty_desc TEXT, team_type VARCHAR(16), is_current TINYINT,"
                    " sort_order INT)");
    // The role is written with spaces around it, so the plain 委员 expected below shows that it is
    // trimmed.
    const auto member = [&](const Json& name, const Json& team, int current, int sort, const Json& duty = "分管") {
        exec(api,
             "INSERT INTO committee_members(name, role_title, duty_desc, team_type, is_current, sort_order)"
             " VALUES(%s,' 委员 ',%s,%s,%s,%s)",
             {name, duty, team, current, sort});
    };
    member("乙书记", "committee", 1, 2);
    // A null team counts as the committee, and a null duty is returned as an empty string.
    member(" 甲主任 ", nullptr, 1, 1, nullptr);
    // This former member and the blank name below both have sort 0, so either would head the
    // committee list if it were let through.
    member("丙前任", "committee", 0, 0);
    member("  ", "committee", 1, 0);
    member("丁队员", "stationed", 1, 0);
    member("戊会计", "finance", 1, 0);
    member("己网格员", "grid", 1, 0);
    const auto roster = api.get("/api/workbench", As::viewer).json["roster"];
    EXPECT_EQ(roster["committee"], (Json::array({{{"name", "甲主任"}, {"role_title", "委员"}, {"duty_desc", ""}},
                                                 {{"name", "乙书记"}, {"role_title", "委员"}, {"duty_desc", "分管"}}})));
    EXPECT_EQ(roster["stationed"], (Json::array({{{"name", "丁队员"}, {"role_title", "委员"}, {"duty_desc", "分管"}}})));
    EXPECT_EQ(roster["finance"][0]["name"], "戊会计");
    EXPECT_EQ(roster["grid"][0]["name"], "己网格员");
}

}  // namespace
}  // namespace vamor::test
