// The four team roster pages on a real main page over the real service: each page keeps its own
// search, box and table; former members, roles outside the list, outsiders, the add and edit
// dialogs with their refusals (a date that is none among them, before anything is sent), 卸任/复任
// and delete.
#include "gui/households_residents/register_gui_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

using vamor::test::As;
using vamor::test::exec;
using vamor::test::value;

// Seeds one household with three residents and the five ids that the tests work on, so the row
// counts in the tests follow from this setup: one current and one former committee member, one
// stationed outsider, one grid worker and an empty finance team.
class TeamRostersTest : public RegisterGuiTest {
protected:
    void SetUp() override {
        RegisterGuiTest::SetUp();
        hid = vamor::test::make_household(server, "DS1", "王建国");
        head = vamor::test::make_member(server, hid, "王建国", "户主");
        wife = vamor::test::make_member(server, hid, "李秀英", "配偶", "女");
        son = vamor::test::make_member(server, hid, "王小明", "子");
        director = add({{"resident_id", head}, {"team_type", "committee"}, {"role_title", "村委会主任"}});
        // Stored as no longer current, so the committee page first shows one row and reaches two
        // only when its checkbox is cleared.
        former = add({{"resident_id", wife}, {"team_type", "committee"}, {"role_title", "妇联主席"},
                      {"term_end", "2025-12-31"}, {"is_current", false}});
        // Entered by name without a resident_id. Phone, gender and sort_order are set to distinct
        // values here because a later test checks that they survive a change of status.
        outsider = add({{"name", "驻村甲"}, {"gender", "女"}, {"phone", "139"}, {"team_type", "stationed"},
                        {"role_title", "第一书记"}, {"sort_order", 4}});
        // The grid has to exist before the grid worker below can refer to its id.
        grid = server.post("/api/grids", Json{{"name", "东片"}, {"buildings", "1"}}).json["id"].get<std::int64_t>();
        grid_worker = add({{"resident_id", son}, {"team_type", "grid"}, {"grid_id", grid}});
    }
    // Posts straight to the service instead of through the window, so a page that is already open
    // shows the new row only after it reloads.
    std::int64_t add(Json body) {
        const auto r = server.post("/api/committee_members", body);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json["id"].get<std::int64_t>();
    }
    std::string on(const std::string& kind) { return page->pages.at(kind).path(); }
    std::string view(const std::string& kind) { return page_view(kind); }
    // Polls until the table has exactly n rows and gives false if it never gets there, so it also
    // serves as the wait for a reload.
    bool rows_are(const std::string& kind, std::size_t n) {
        return pump_until([&] { return rows_of(view(kind)).size() == n; });
    }
    std::string checkbox(const std::string& kind) { return of_class(on(kind), "TCheckbutton").at(0); }
    // Table items are keyed by the database id, so a record can be selected wherever it is sorted.
    // The wait comes first because selecting an item that is not loaded yet is an error in Tk.
    void select(const std::string& kind, std::int64_t id) {
        ASSERT_TRUE(pump_until([&] { return rt->call({view(kind), "exists", std::to_string(id)}).text() == "1"; })) << id;
        rt->call({view(kind), "selection", "set", std::to_string(id)});
        settle();
    }

    std::int64_t hid = 0, head = 0, wife = 0, son = 0, director = 0, former = 0, outsider = 0, grid = 0, grid_worker = 0;
};

TEST_F(TeamRostersTest, EachPageKeepsItsOwnTableAndFormerMembersComeBack) {
    page->show_kind("committee_members");
    ASSERT_TRUE(rows_are("committee_members", 1));
    // A row's text starts with its id and a bar, so for id 12 the name is found at position 3: two
    // digits plus one.
    EXPECT_EQ(rows_of(view("committee_members"))[0].find("王建国|"), std::to_string(director).size() + 1);
    page->show_kind("grid_workers");
    ASSERT_TRUE(rows_are("grid_workers", 1));
    EXPECT_NE(rows_of(view("grid_workers"))[0].find("|东片|"), std::string::npos);
    page->show_kind("committee_members");
    // Clearing 仅看在任 lists the former member, 卸任; 复任 brings her back.
    rt->call({checkbox("committee_members"), "invoke"});
    ASSERT_TRUE(rows_are("committee_members", 2));
    // The checkbox belongs to one page; the grid worker table must not change with it.
    EXPECT_TRUE(rows_are("grid_workers", 1));
    select("committee_members", former);
    invoke_button(on("committee_members"), "卸任/复任");
    ASSERT_TRUE(box_shown("确认|确定将「李秀英」设为复任？"));
    ASSERT_TRUE(pump_until([&] { return value(server, "SELECT is_current FROM committee_members WHERE id = %s", {former}) == 1; }));
    EXPECT_EQ(value(server, "SELECT role_title FROM committee_members WHERE id = %s", {former}), "妇联主席");
    // The database changes before the table is redrawn, so the rows are polled too. The size test
    // comes first because it guards rows[0] and rows[1].
    ASSERT_TRUE(pump_until([&] {
        const auto rows = rows_of(view("committee_members"));
        return rows.size() == 2 && rows[0].find("卸任") == std::string::npos && rows[1].find("卸任") == std::string::npos;
    }));

    // A role outside the list stays when the term end changes.
    select("committee_members", former);
    invoke_button(on("committee_members"), "编辑");
    const std::string dialog = window_titled("编辑村委成员 · 李秀英");
    ASSERT_FALSE(dialog.empty());
    // The box has to show a stored title even when its list does not offer it, otherwise saving
    // another field would replace the title.
    EXPECT_EQ(rt->call({of_class(dialog, "TCombobox").at(0), "get"}).text(), "妇联主席");
    // Index 2 is the term end here. In the add dialog a search entry comes first, so the same
    // index there is the term start.
    const auto entries = of_class(dialog, "TEntry");
    // A term end that is no date is refused before anything is sent; the dialog stays.
    rt->call({entries.at(2), "delete", 0, "end"});
    // The entry was emptied first because insert at 0 puts text in front of what is there. Month
    // 13 and day 45 are both out of range.
    rt->call({entries.at(2), "insert", 0, "2026-13-45"});
    invoke_button(dialog, "确定保存");
    ASSERT_TRUE(box_shown("失败|任期止日期无效：2026-13-45"));
    EXPECT_FALSE(gone(dialog));
    // Only the first ten characters, the date itself, are compared; the seeded value must still be
    // stored after the refusal.
    EXPECT_EQ(value(server, "SELECT term_end FROM committee_members WHERE id = %s", {former}).get<std::string>().substr(0, 10),
              "2025-12-31");
    rt->call({entries.at(2), "delete", 0, "end"});
    rt->call({entries.at(2), "insert", 0, "2028-12-31"});
    invoke_button(dialog, "确定保存");
    ASSERT_TRUE(box_shown("完成|已保存"));
    ASSERT_TRUE(pump_until([&] {
        const auto rows = rows_of(view("committee_members"));
        return std::any_of(rows.begin(), rows.end(), [](const std::string& r) { return r.find("2028-12-31") != std::string::npos; });
    }));
    EXPECT_EQ(value(server, "SELECT role_title FROM committee_members WHERE id = %s", {former}), "妇联主席");
    EXPECT_EQ(value(server, "SELECT term_end FROM committee_members WHERE id = %s", {former}).get<std::string>().substr(0, 10),
              "2028-12-31");

    select("committee_members", director);
    invoke_button(on("committee_members"), "删除");
    ASSERT_TRUE(box_shown("确认删除|确定删除村委成员「王建国」？"));
    // The row left is the former member, who was made current again above.
    ASSERT_TRUE(rows_are("committee_members", 1));

    // A reload keeps the row the clerk selected.
    select("committee_members", former);
    // Added behind the page's back, so that the query below really brings in a new row while
    // another one is selected.
    add({{"resident_id", head}, {"team_type", "committee"}, {"role_title", "村委委员"}});
    invoke_button(on("committee_members"), "查询");
    ASSERT_TRUE(rows_are("committee_members", 2));
    EXPECT_TRUE(pump_until([&] { return rt->call({view("committee_members"), "selection"}).text() == std::to_string(former); }));
}

TEST_F(TeamRostersTest, AddingNeedsAResidentButStationedCadresAreTypedIn) {
    page->show_kind("finance_team");
    ASSERT_TRUE(rows_are("finance_team", 0));
    invoke_button(on("finance_team"), "编辑");
    ASSERT_TRUE(box_shown("提示|请先选择理财小组成员"));
    invoke_button(on("finance_team"), "添加理财小组成员");
    const std::string dialog = window_titled("添加理财小组成员");
    ASSERT_FALSE(dialog.empty());
    const std::string table = of_class(dialog, "Treeview").at(0);
    // The picker offers the three residents of the seeded household.
    ASSERT_TRUE(pump_until([&] { return rows_of(table).size() == 3; }));
    invoke_button(dialog, "确定添加");
    ASSERT_TRUE(box_shown("提示|请先选择居民"));
    // The third row is the son, as the success message below confirms by name.
    rt->call({table, "selection", "set", rt->call({table, "children", ""}).elements().at(2)});
    const auto entries = of_class(dialog, "TEntry");  // 搜索, 分管分工, 任期起, 任期止, 地址, 备注
    ASSERT_EQ(entries.size(), 6u);
    // Well formed but not a real day, since February 2026 has 28 days; a check of the pattern
    // alone would let it through.
    rt->call({entries.at(2), "insert", 0, "2026-02-30"});
    invoke_button(dialog, "确定添加");
    ASSERT_TRUE(box_shown("失败|任期起日期无效：2026-02-30"));
    EXPECT_FALSE(gone(dialog));
    EXPECT_EQ(value(server, "SELECT COUNT(*) FROM committee_members WHERE team_type = 'finance'"), 0);
    // An empty term start is accepted, and the resident picked before the refusal is still
    // selected.
    rt->call({entries.at(2), "delete", 0, "end"});
    invoke_button(dialog, "确定添加");
    ASSERT_TRUE(box_shown("完成|已添加：王小明"));
    ASSERT_TRUE(rows_are("finance_team", 1));
    // No role was chosen in the dialog, so this is the title it supplies by itself.
    EXPECT_EQ(value(server, "SELECT role_title FROM committee_members WHERE team_type = 'finance'"), "理财小组成员");

    page->show_kind("stationed_cadres");
    ASSERT_TRUE(rows_are("stationed_cadres", 1));
    invoke_button(on("stationed_cadres"), "添加驻村干部");
    const std::string form = window_titled("添加驻村干部");
    ASSERT_FALSE(form.empty());
    EXPECT_TRUE(of_class(form, "Treeview").empty());
    invoke_button(form, "确定添加");
    ASSERT_TRUE(box_shown("提示|请填写姓名"));
    // The same name as the seeded outsider, who is still current, so the addition is refused as a
    // duplicate.
    rt->call({of_class(form, "TEntry").at(0), "insert", 0, "驻村甲"});
    invoke_button(form, "确定添加");
    ASSERT_TRUE(box_shown("失败|该驻村干部已在任，请勿重复添加"));
    EXPECT_FALSE(gone(form));
    rt->call({of_class(form, "TEntry").at(0), "delete", 0, "end"});
    // Braces group words in Tcl, so this name shows that text passes through the entry, the
    // request and the message box unchanged.
    rt->call({of_class(form, "TEntry").at(0), "insert", 0, "辅警{乙}"});
    invoke_button(form, "确定添加");
    ASSERT_TRUE(box_shown("完成|已添加驻村干部：辅警{乙}"));
    ASSERT_TRUE(rows_are("stationed_cadres", 2));

    // Marking the outsider former keeps name, phone, gender and order.
    select("stationed_cadres", outsider);
    invoke_button(on("stationed_cadres"), "卸任/复任");
    ASSERT_TRUE(box_shown("确认|确定将「驻村甲」设为卸任？"));
    ASSERT_TRUE(pump_until([&] { return value(server, "SELECT is_current FROM committee_members WHERE id = %s", {outsider}) == 0; }));
    const auto row = vamor::test::rows(server, "SELECT * FROM committee_members WHERE id = %s", {outsider}).at(0);
    EXPECT_EQ(row.at("name"), "驻村甲");
    EXPECT_EQ(row.at("phone"), "139");
    EXPECT_EQ(row.at("gender"), "女");
    EXPECT_EQ(row.at("sort_order"), 4);
}

TEST_F(TeamRostersTest, ACadreAddedFromTheThirdScreenIsSelectedAndInView) {
    // Numbers 100 to 179 keep the names distinct, since a repeated current name is refused. With
    // the seeded outsider that makes 81 rows.
    for (int i = 0; i < 80; ++i)
        add({{"name", "驻村" + std::to_string(100 + i)}, {"team_type", "stationed"}, {"role_title", "队员"}, {"sort_order", 1}});
    page->show_kind("stationed_cadres");
    ASSERT_TRUE(rows_are("stationed_cadres", 81));
    const std::string table = view("stationed_cadres");
    settle();
    rt->call({table, "yview", "scroll", 2, "pages"});
    settle();
    const long at = first_row_in_view(*rt, table);
    // Proves that the table really scrolled, so the new row cannot pass merely because the view
    // was at the top.
    ASSERT_GE(at, 6);
    // Selects a row near the top of the current view, so there is an earlier selection that the
    // new cadre has to replace.
    rt->call({table, "selection", "set", rt->call({table, "children", ""}).elements().at(at + 2)});

    invoke_button(on("stationed_cadres"), "添加驻村干部");
    const std::string form = window_titled("添加驻村干部");
    ASSERT_FALSE(form.empty());
    rt->call({of_class(form, "TEntry").at(0), "insert", 0, "新来的队员"});
    invoke_button(form, "确定添加");
    ASSERT_TRUE(box_shown("完成|已添加驻村干部：新来的队员"));
    ASSERT_TRUE(rows_are("stationed_cadres", 82));
    // Dumping the JSON number gives the id as plain digits, the form in which Tk reports the
    // selected item.
    const std::string added = value(server, "SELECT id FROM committee_members WHERE name = '新来的队员'").dump();
    ASSERT_TRUE(pump_until([&] { return rt->call({table, "selection"}).text() == added; }));
    settle();
    // Tk returns an empty bbox for an item that is scrolled out of view, so a non-empty one means
    // the new row is visible.
    EXPECT_FALSE(rt->call({table, "bbox", added}).text().empty());
}

TEST_F(TeamRostersTest, AGridWorkersGridIsPresetAndAViewerHasNoButtons) {
    page->show_kind("grid_workers");
    ASSERT_TRUE(rows_are("grid_workers", 1));
    select("grid_workers", grid_worker);
    invoke_button(on("grid_workers"), "编辑");
    const std::string dialog = window_titled("编辑网格员 · 王小明");
    ASSERT_FALSE(dialog.empty());
    const std::string grid_box = of_class(dialog, "TCombobox").at(1);
    // The second combobox holds the grid; its preset is polled because it may not be filled in
    // when the dialog opens.
    ASSERT_TRUE(pump_until([&] { return rt->call({grid_box, "get"}).text() == "东片"; }));
    rt->call({grid_box, "set", "（不挂网格）"});
    invoke_button(dialog, "确定保存");
    ASSERT_TRUE(box_shown("完成|已保存"));
    // Choosing the no-grid entry must store null, not the entry's text or the old grid id.
    EXPECT_TRUE(value(server, "SELECT grid_id FROM committee_members WHERE id = %s", {grid_worker}).is_null());

    open_page(As::viewer);
    page->show_kind("committee_members");
    // Waits for the viewer's table first, so the missing buttons are checked on a page that has
    // loaded its data.
    ASSERT_TRUE(rows_are("committee_members", 1));
    for (const char* text : {"添加村委成员", "编辑", "卸任/复任", "删除"}) EXPECT_FALSE(has_text(on("committee_members"), text)) << text;
}

}  // namespace
}  // namespace vamor::client::tk::test
