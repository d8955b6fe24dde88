// The grid and dispute pages on a real main page over the real service: grids with staff and
// households, the admin's dialogs, what staff and viewers see, disputes registered and updated
// with their refusals (the service's among them), and the status filter the statistic navigation sets.
#include "client/shell/main_page.hpp"
#include "gui/households_residents/register_gui_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

using vamor::test::As;
using vamor::test::exec;
using vamor::test::value;

// Tests of the grid and dispute pages, run through real widgets against the real service. SetUp
// seeds the service directly, then each test opens a page, drives it by widget path and polls
// until the expected rows appear, because answers arrive while events are pumped. Results are
// checked on the screen and, for writes, in the database too. The tests share the seeded ids,
// which also serve as the item ids of the table rows.
class GridDisputePagesTest : public RegisterGuiTest {
protected:
    // The seed gives every filter something to keep and something to drop. The household lives in
    // building 1, so 东片 (buildings 1) covers it and 西片 (buildings 9) does not. The staff account
    // leads 东片 only. Counts expected further down, such as one grid for staff and two for the
    // admin, rest on exactly this data.
    void SetUp() override {
        RegisterGuiTest::SetUp();
        const auto house = vamor::test::make_house(server, "1", "2", "301");
        hid = vamor::test::make_household(server, "DS1", "王建国", house);
        east = server.post("/api/grids", Json{{"name", "东片"}, {"buildings", "1"}}).json["id"].get<std::int64_t>();
        west = server.post("/api/grids", Json{{"name", "西片"}, {"buildings", "9"}}).json["id"].get<std::int64_t>();
        staff_id = value(server, "SELECT id FROM users WHERE role = 'staff'").get<std::int64_t>();
        EXPECT_EQ(server.post("/api/grids/" + std::to_string(east) + "/staff", Json{{"user_id", staff_id}, {"is_leader", true}}).status, 200);
        // This dispute is tied to 东片 and so is visible to its staff. The one inserted next has
        // neither grid nor household, which keeps it out of the staff account's list.
        exec(server, "INSERT INTO disputes(title, category, status, contact_name, contact_phone, household_id, grid_id, "
                     "occur_date) VALUES('漏水', '矛盾调解', '处理中', '张三', '139', %s, %s, '2026-01-02')",
             {hid, east});
        exec(server, "INSERT INTO disputes(title, category, status) VALUES('修路', '诉求反映', '已办结')");
    }
    std::string on(const std::string& kind) { return page->pages.at(kind).path(); }
    // The tables are told apart by position alone: the first Treeview of the page holds the grids,
    // the second the households. A table added before them would shift both.
    std::string grid_view() { return of_class(on("grids"), "Treeview").at(0); }
    std::string household_view() { return of_class(on("grids"), "Treeview").at(1); }
    // Polls until the count fits and gives false when it never does. A count that already fits
    // passes at once, so this proves a reload only where the number of rows changes.
    bool rows_are(const std::string& view, std::size_t n) {
        return pump_until([&] { return rows_of(view).size() == n; });
    }
    // Replaces the whole text of an entry; an empty text just clears it, which the closing date
    // below relies on.
    void type(const std::string& entry, const std::string& text) {
        rt->call({entry, "delete", 0, "end"});
        rt->call({entry, "insert", 0, text});
    }

    std::int64_t hid = 0, east = 0, west = 0, staff_id = 0;
};

TEST_F(GridDisputePagesTest, GridsShowCoverageHouseholdsAndTheAdminsDialogs) {
    open_page(As::admin);
    page->show_kind("grids");
    ASSERT_TRUE(rows_are(grid_view(), 2));
    EXPECT_EQ(rows_of(grid_view())[0].rfind("东片|1|1|", 0), 0u) << rows_of(grid_view())[0];
    // The only assignment SetUp made for 东片 is a leader's, and its row has to carry the star.
    EXPECT_NE(rows_of(grid_view())[0].find("*"), std::string::npos);
    // Setting the selection from a script raises the same Treeview event as a click, so the page
    // loads the households of that grid.
    rt->call({grid_view(), "selection", "set", std::to_string(east)});
    ASSERT_TRUE(rows_are(household_view(), 1));
    EXPECT_EQ(rows_of(household_view())[0], std::to_string(hid) + "|DS1|王建国|1|2|301|");
    // A reload keeps the chosen grid with its households; without a chosen grid they go.
    page->last_items.erase("grids");
    invoke_button(on("grids"), "刷新");
    // The entry was erased before the button was pressed, so its return shows that the new answer
    // has arrived. The row counts could not show it, as they are the same before and after.
    ASSERT_TRUE(pump_until([&] { return page->last_items.count("grids") > 0; }));
    EXPECT_EQ(rt->call({grid_view(), "selection"}).text(), std::to_string(east));
    ASSERT_TRUE(rows_are(household_view(), 1));
    // An empty list as the selection deselects every row.
    rt->call({grid_view(), "selection", "set", tk::Obj::list({})});
    invoke_button(on("grids"), "刷新");
    ASSERT_TRUE(rows_are(household_view(), 0));

    invoke_button(on("grids"), "新建网格");
    std::string dialog = window_titled("新建网格");
    ASSERT_FALSE(dialog.empty());
    invoke_button(dialog, "创建");
    ASSERT_TRUE(box_shown("失败|请填写网格名称"));
    // Markup in a name has to come back as plain text. Entry 0 is the name and entry 2 the
    // buildings, where a typed 3,4 is shown as 3、4 in the list.
    type(of_class(dialog, "TEntry").at(0), "南片<i>");
    type(of_class(dialog, "TEntry").at(2), "3,4");
    invoke_button(dialog, "创建");
    ASSERT_TRUE(pump_until([&] { return gone(dialog); }));
    ASSERT_TRUE(rows_are(grid_view(), 3));
    EXPECT_EQ(rows_of(grid_view())[2].rfind("南片<i>|3、4|", 0), 0u) << rows_of(grid_view())[2];
    // The new grid is the one selected.
    const std::string south = value(server, "SELECT id FROM grids WHERE name = '南片<i>'").dump();
    EXPECT_TRUE(pump_until([&] { return rt->call({grid_view(), "selection"}).text() == south; }));

    rt->call({grid_view(), "selection", "set", tk::Obj::list({})});
    invoke_button(on("grids"), "分配网格员");
    ASSERT_TRUE(box_shown("提示|请先选择网格"));
    rt->call({grid_view(), "selection", "set", std::to_string(west)});
    // Lets the page take in the new selection before the button asks which grid is chosen.
    settle();
    invoke_button(on("grids"), "分配网格员");
    dialog = window_titled("分配网格员");
    ASSERT_FALSE(dialog.empty());
    type(of_class(dialog, "TEntry").at(0), "abc");
    invoke_button(dialog, "添加");
    ASSERT_TRUE(box_shown("失败|用户ID请填写整数"));
    type(of_class(dialog, "TEntry").at(0), std::to_string(staff_id));
    invoke_button(dialog, "添加");
    ASSERT_TRUE(pump_until([&] { return gone(dialog); }));
    // Only the user id was filled in, so the account joins 西片 as ordinary staff, unlike its
    // leader's row in 东片.
    EXPECT_EQ(value(server, "SELECT is_leader FROM grid_staff WHERE grid_id = %s", {west}), 0);
}

TEST_F(GridDisputePagesTest, StaffSeeTheirGridsAndRegisterAndUpdateDisputes) {
    page->show_kind("grids");  // the fixture signs in as staff
    ASSERT_TRUE(rows_are(grid_view(), 1));
    EXPECT_FALSE(has_text(on("grids"), "新建网格"));
    EXPECT_FALSE(has_text(on("grids"), "分配网格员"));
    // Invoking the check button flips it and runs its command, as a click does. The list then
    // grows from the account's own grid to both grids.
    rt->call({of_class(on("grids"), "TCheckbutton").at(0), "invoke"});
    ASSERT_TRUE(rows_are(grid_view(), 2));

    page->show_kind("disputes");
    const std::string disputes = of_class(on("disputes"), "Treeview").at(0);
    // A non-admin sees only the disputes of the account or of its grids: 漏水 lies in 东片.
    ASSERT_TRUE(rows_are(disputes, 1));
    invoke_button(on("disputes"), "更新状态");
    ASSERT_TRUE(box_shown("提示|请先选择一条记录"));

    invoke_button(on("disputes"), "登记");
    std::string dialog = window_titled("登记调解/诉求");
    ASSERT_FALSE(dialog.empty());
    // The entries are addressed by their order in the dialog, so a field inserted among them moves
    // every index used below.
    auto entries = of_class(dialog, "TEntry");  // 标题, 类别, 状态, 发生日期, 户籍户ID, ...
    EXPECT_EQ(rt->call({entries.at(1), "get"}).text(), "矛盾调解");
    EXPECT_FALSE(rt->call({entries.at(3), "get"}).text().empty());
    invoke_button(dialog, "保存");
    ASSERT_TRUE(box_shown("失败|请填写标题"));
    type(entries.at(0), "噪音扰民");
    type(entries.at(4), "一户");
    invoke_button(dialog, "保存");
    ASSERT_TRUE(box_shown("失败|户籍户ID请填写整数"));
    // A household that does not exist is refused by the service; the dialog keeps what was typed.
    type(entries.at(4), std::to_string(hid + 1000));
    invoke_button(dialog, "保存");
    ASSERT_TRUE(box_shown("失败|关联户籍户不存在"));
    EXPECT_FALSE(gone(dialog));
    EXPECT_EQ(rt->call({entries.at(0), "get"}).text(), "噪音扰民");
    EXPECT_EQ(rt->call({entries.at(4), "get"}).text(), std::to_string(hid + 1000));
    type(entries.at(4), std::to_string(hid));
    invoke_button(dialog, "保存");
    ASSERT_TRUE(pump_until([&] { return gone(dialog); }));
    // The list now holds 漏水 and the dispute just registered by this account; 修路 stays hidden,
    // since it belongs to neither the account nor its grid.
    ASSERT_TRUE(rows_are(disputes, 2));
    EXPECT_EQ(value(server, "SELECT household_id FROM disputes WHERE title = '噪音扰民'"), hid);

    const auto leak = value(server, "SELECT id FROM disputes WHERE title = '漏水'").get<std::int64_t>();
    rt->call({disputes, "selection", "set", std::to_string(leak)});
    invoke_button(on("disputes"), "更新状态");
    dialog = window_titled("更新调解/诉求");
    ASSERT_FALSE(dialog.empty());
    // Fetched again because the earlier paths belong to the dialog that has closed.
    entries = of_class(dialog, "TEntry");
    EXPECT_EQ(rt->call({entries.at(2), "get"}).text(), "处理中");
    type(entries.at(2), "已办结");
    // A closing date that is none is refused before anything is sent; the dialog stays.
    type(entries.at(5), "2026-13-45");
    invoke_button(dialog, "保存");
    ASSERT_TRUE(box_shown("失败|办结日期无效：2026-13-45"));
    EXPECT_FALSE(gone(dialog));
    // The new status was already typed when the date was refused, so the old one in the database
    // shows that no part of the form was saved.
    EXPECT_EQ(value(server, "SELECT status FROM disputes WHERE id = %s", {leak}), "处理中");
    type(entries.at(5), "");
    invoke_button(dialog, "保存");
    ASSERT_TRUE(pump_until([&] { return gone(dialog); }));
    // With the closing date left empty, a record set to 已办结 still gets one stored. The contact
    // that SetUp wrote must survive an update that did not touch it.
    const auto row = vamor::test::rows(server, "SELECT * FROM disputes WHERE id = %s", {leak}).at(0);
    EXPECT_EQ(row.at("status"), "已办结");
    EXPECT_FALSE(row.at("close_date").is_null());
    EXPECT_EQ(row.at("contact_name"), "张三");
    EXPECT_EQ(row.at("contact_phone"), "139");
}

TEST_F(GridDisputePagesTest, TheNavigationSetsExactlyItsStatusAndAViewerOnlyReads) {
    open_page(As::admin);
    page->show_kind("disputes");
    ASSERT_TRUE(pump_until([&] { return page->pages.count("disputes") > 0; }));
    const std::string disputes = of_class(on("disputes"), "Treeview").at(0);
    // Box 0 filters by status, box 1 by category.
    const auto combos = of_class(on("disputes"), "TCombobox");
    const auto shown = [&](const std::string& combo) { return rt->call({combo, "get"}).text(); };
    // A category the clerk chose before goes too (漏水 is a 矛盾调解).
    rt->call({combos.at(1), "set", "诉求反映"});
    // Each step names the status handed to the navigation, the text the status box must then show
    // and the titles expected in order. An empty status stands for all of them and reads 全部状态.
    const struct {
        const char* status;
        const char* shown;
        std::vector<std::string> titles;
    } steps[] = {
        {"未办结", "未办结", {"漏水"}},
        {"已办结", "已办结", {"修路"}},
        {"", "全部状态", {"修路", "漏水"}},  // newest first
    };
    for (const auto& s : steps) {
        page->stat_goto("disputes", {.status = s.status});
        // The first two steps both expect one row, so a count alone would accept the previous
        // step's answer. Comparing titles in order waits for the right one; the bars around a
        // title make it match a whole cell.
        ASSERT_TRUE(pump_until([&] {
            const auto rows = rows_of(disputes);
            if (rows.size() != s.titles.size()) return false;
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (rows[i].find("|" + s.titles[i] + "|") == std::string::npos) return false;
            return true;
        })) << s.status;
        EXPECT_EQ(shown(combos.at(0)), s.shown);
        EXPECT_EQ(shown(combos.at(1)), "全部类别");
    }

    open_page(As::viewer);
    page->show_kind("disputes");
    ASSERT_TRUE(pump_until([&] { return page->pages.count("disputes") > 0; }));
    EXPECT_FALSE(has_text(on("disputes"), "登记"));
    EXPECT_FALSE(has_text(on("disputes"), "更新状态"));
}

// The figures that open the page count every dispute; an account shown only its own and its grids'
// is told so beside the filters.
TEST_F(GridDisputePagesTest, TheDisputesPageSaysItsScopeToAllButAnAdministrator) {
    // Each account gets a page of its own, and the note must be there for staff and viewer and
    // absent for the admin. The number printed on failure tells which account it was.
    for (const auto& [as, scoped] : {std::pair{As::staff, true}, std::pair{As::viewer, true}, std::pair{As::admin, false}}) {
        open_page(as);
        page->show_kind("disputes");
        ASSERT_TRUE(pump_until([&] { return page->pages.count("disputes") > 0; }));
        EXPECT_EQ(has_text(on("disputes"), "仅显示本人登记及所在网格的调解诉求"), scoped) << static_cast<int>(as);
    }
}

}  // namespace
}  // namespace vamor::client::tk::test
