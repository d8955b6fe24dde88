// The village-group screens on a real main page over the real service: the group form with its
// leader picker, editing, deleting (refused while households belong to the group), a group's
// households, and filing a household under a group.
#include "client/list_page/list_page.hpp"
#include "client/pages/households_residents/village_group_pages.hpp"
#include "client/shell/action_names.hpp"
#include "gui/households_residents/register_gui_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

using vamor::test::value;

// Drives the village-group screens through real widgets and checks the outcome both on screen and
// in the service's database. Records are seeded straight into the server before a page is shown,
// so the first load already contains them. Actions run through the page or its buttons, and
// because answers arrive asynchronously, the tests pump the event loop until a window closes, a
// box appears or a list has caught up. Rows are addressed by record id, which the tree uses as its
// item id.
class VillageGroupPagesTest : public RegisterGuiTest {
protected:
    // Compares two counters of the list: at least one load has been started, and the rows shown
    // belong to the latest one. It is true at once if no newer load has begun, so a caller
    // expecting a reload must first see load_seq rise.
    bool groups_loaded() {
        return pump_until([&] {
            const ListPage& lp = page->list_pages.at("groups");
            return lp.load_seq > 0 && lp.shown_seq == lp.load_seq;
        });
    }
    // Works for any list whose tree items are named by record id; the row must already be loaded,
    // so wait for the list first.
    void select_row(const std::string& kind, std::int64_t id) {
        rt->call({page->list_pages.at(kind).tree.view().path(), "selection", "set", std::to_string(id)});
    }
};

TEST_F(VillageGroupPagesTest, GroupFormAddsEditsAndDeletesWithTheLeaderFromTheRegister) {
    const auto house = vamor::test::make_house(server, "3", "2", "301", "幸福路8号");
    vamor::test::make_household(server, "DS001", "王建国", house);
    page->show_kind("groups");
    ASSERT_TRUE(groups_loaded());

    page->run_action(action::add_item, "groups");
    std::string form = window_titled("新增村民小组");
    ASSERT_FALSE(form.empty());
    // The name is still empty, so the save is refused and the form stays open; the same window is
    // used for the following steps.
    invoke_button(form, "保存");
    ASSERT_TRUE(box_shown("失败|请填写小组名称"));
    const auto entries = of_class(form, "TEntry");
    // The entries are addressed by position below: 0 is the name, 1 the code, 2 the leader and 4
    // the sort order. The count guards these indexes against a changed form layout.
    ASSERT_EQ(entries.size(), 6u);
    // The surrounding spaces are deliberate: the stored name is expected without them.
    rt->call({entries[0], "insert", 0, " 东山一组 "});
    rt->call({entries[4], "insert", 0, "二"});
    invoke_button(form, "保存");
    ASSERT_TRUE(box_shown("失败|排序请填写整数"));
    // Leaves the sort order empty, which is accepted and stored as 0, unlike the text refused just
    // before.
    rt->call({entries[4], "delete", 0, "end"});

    // The leader picker searches at once and writes the chosen head's name into the form.
    invoke_button(form, "从户籍选户填入组长");
    const std::string picker = window_titled("选择户籍户 → 填入组长");
    ASSERT_FALSE(picker.empty());
    const std::string view = of_class(picker, "Treeview").at(0);
    ASSERT_TRUE(pump_until([&] { return rows_of(view).size() == 1; }));
    // The expected address comes from the service's own household list, so the test does not
    // repeat how an address is put together from the house's parts.
    const Json listed = server.get("/api/households").json["items"][0];
    EXPECT_EQ(rows_of(view)[0], "#1 DS001 王建国 " + listed["house_address"].get<std::string>());
    invoke_button(picker, "用此户户主作为组长");
    ASSERT_TRUE(box_shown("提示|请先选择一户"));
    // The children of the root item are the table's rows; the only one is the seeded household.
    rt->call({view, "selection", "set", rt->call({view, "children", ""}).elements().at(0)});
    invoke_button(picker, "用此户户主作为组长");
    EXPECT_TRUE(pump_until([&] { return gone(picker); }));
    EXPECT_EQ(rt->call({entries[2], "get"}).text(), "王建国");
    invoke_button(form, "保存");
    EXPECT_TRUE(pump_until([&] { return gone(form); }));
    ASSERT_TRUE(groups_loaded());
    // Exactly one row also shows that the two refused saves stored nothing.
    ASSERT_EQ(value(server, "SELECT COUNT(*) FROM village_groups"), 1);
    EXPECT_EQ(value(server, "SELECT name FROM village_groups"), "东山一组");
    EXPECT_EQ(value(server, "SELECT sort_order FROM village_groups"), 0);
    EXPECT_EQ(value(server, "SELECT leader_name FROM village_groups"), "王建国");
    const auto gid = value(server, "SELECT id FROM village_groups").get<std::int64_t>();

    // Edit: nothing selected, then the selected row preset in the form.
    rt->call({page->list_pages.at("groups").tree.view().path(), "selection", "set", ""});
    page->run_action(action::edit_group_selected, "groups");
    ASSERT_TRUE(box_shown("提示|请先选择村民小组"));
    select_row("groups", gid);
    page->run_action(action::edit_group_selected, "groups");
    form = window_titled("编辑村民小组");
    ASSERT_FALSE(form.empty());
    const auto edit = of_class(form, "TEntry");
    EXPECT_EQ(rt->call({edit[0], "get"}).text(), "东山一组");
    // The code was left empty when the group was added, so inserting at 0 gives exactly "G1".
    rt->call({edit[1], "insert", 0, "G1"});
    invoke_button(form, "保存");
    EXPECT_TRUE(pump_until([&] { return gone(form); }));
    EXPECT_EQ(value(server, "SELECT code FROM village_groups"), "G1");
    ASSERT_TRUE(groups_loaded());

    // Delete: refused while a household belongs to the group, then done; "否" keeps it.
    vamor::test::exec(server, "UPDATE households SET group_id = %s", {gid});
    // The group was assigned by SQL behind the page's back, so the page still offers the delete
    // and the refusal comes after the question is confirmed.
    select_row("groups", gid);
    page->run_action(action::delete_group_selected, "groups");
    ASSERT_TRUE(box_shown("确认|删除村民小组「东山一组」？\n（仍有户籍户挂靠时不可删）"));
    ASSERT_TRUE(box_shown("失败|仍有 1 户归属该组别，请先改挂其他组别或清空后再删"));
    vamor::test::exec(server, "UPDATE households SET group_id = NULL");
    // Answers are keyed by box title and override the default, which lets the question through;
    // erasing the entry restores that default for the last delete.
    answers["确认"] = "no";
    page->run_action(action::delete_group_selected, "groups");  // returns once the question is answered
    answers.erase("确认");
    EXPECT_EQ(value(server, "SELECT COUNT(*) FROM village_groups"), 1);
    page->run_action(action::delete_group_selected, "groups");
    ASSERT_TRUE(pump_until([&] { return value(server, "SELECT COUNT(*) FROM village_groups") == 0; }));
}

TEST_F(VillageGroupPagesTest, AnEditOnTheThirdScreenKeepsThePlaceAndADeletedGroupHandsTheSelectionOn) {
    // The sort order rises with i, so the 90 groups have a fixed order and fill several screens.
    for (int i = 0; i < 90; ++i) vamor::test::make_group(server, "组" + std::to_string(100 + i), i);
    page->show_kind("groups");
    ASSERT_TRUE(groups_loaded());
    // Held by reference so that the reads after each reload see the current rows.
    const tk::Tree& tree = page->list_pages.at("groups").tree;
    const std::string view = tree.view().path(), groups = page->pages.at("groups").path();
    settle();
    rt->call({view, "yview", "scroll", 2, "pages"});
    settle();
    const long at = first_row_in_view(*rt, view);
    // Proves that the list really scrolled; otherwise keeping the place would be trivially true.
    ASSERT_GE(at, 10);
    // Both rows are picked relative to the top one: with at = 40 they are rows 43 and 44, so the
    // edited row lies inside the view and its successor is known before the delete.
    const std::string edited = tree.items().at(at + 3), next = tree.items().at(at + 4);
    rt->call({view, "selection", "set", edited});

    invoke_button(groups, "编辑");
    const std::string form = window_titled("编辑村民小组");
    ASSERT_FALSE(form.empty());
    rt->call({of_class(form, "TEntry").at(1), "insert", 0, "G9"});
    invoke_button(form, "保存");
    ASSERT_TRUE(pump_until([&] { return gone(form); }));
    ASSERT_TRUE(groups_loaded());
    EXPECT_EQ(tree.item_values(edited).at(2), "G9");
    EXPECT_EQ(first_row_in_view(*rt, view), at);
    EXPECT_EQ(tree.selection(), std::vector<std::string>{edited});

    // The delete waits on a worker; the list reloads once it answered.
    const auto loads = page->list_pages.at("groups").load_seq;
    // The load counter was read before this press. Waiting on groups_loaded() alone would succeed
    // immediately, since the load after the edit has already been shown.
    invoke_button(groups, "删除");
    ASSERT_TRUE(pump_until([&] { return page->list_pages.at("groups").load_seq > loads; }));
    ASSERT_TRUE(groups_loaded());
    EXPECT_EQ(value(server, "SELECT COUNT(*) FROM village_groups"), 89);
    EXPECT_EQ(tree.items().size(), 89u);
    EXPECT_EQ(first_row_in_view(*rt, view), at);
    // Removing row at + 3 moves its successor into that position, and the selection follows to it
    // while the top row stays the same.
    EXPECT_EQ(tree.selection(), std::vector<std::string>{next});
}

TEST_F(VillageGroupPagesTest, AGroupsHouseholdsListTheNewestWithTheirDossier) {
    const auto gid = vamor::test::make_group(server, "二组");
    const auto house = vamor::test::make_house(server, "1", "1", "101", "东路1号");
    for (int i = 0; i < 3; ++i) vamor::test::make_household(server, "H" + std::to_string(i), "户主" + std::to_string(i), house, gid);
    page->show_kind("groups");
    ASSERT_TRUE(groups_loaded());
    select_row("groups", gid);
    page->run_action(action::open_group_households, "groups");
    std::string dialog;
    // The title carries the household count, so the window is polled for until that title appears;
    // the assignment inside the condition keeps its path for the steps below.
    ASSERT_TRUE(pump_until([&] { return !(dialog = window_titled("二组 · 户籍户（3）")).empty(); }));
    ASSERT_TRUE(wait_text(dialog, "#3  H2  户主2  东路1号"));
    const auto labels_shown = texts(dialog);
    // Each household's heading label starts with "#", so counting those labels counts the
    // households listed.
    EXPECT_EQ(std::count_if(labels_shown.begin(), labels_shown.end(), [](const std::string& s) { return s.rfind("#", 0) == 0; }), 3);
    invoke_button(dialog, "一户一档");
    EXPECT_TRUE(pump_until([&] { return gone(dialog); }));
    EXPECT_TRUE(pump_until([&] { return !window_titled("一户一档").empty(); }));
}

TEST_F(VillageGroupPagesTest, SettingAHouseholdsGroupWaitsForTheChoicesAndNeverClearsByAccident) {
    const auto one = vamor::test::make_group(server, "一组", 2);
    const auto two = vamor::test::make_group(server, "二组", 1);
    const auto hid = vamor::test::make_household(server, "DS9", "赵六", nullptr, one);

    // Filed under 一组: the dialog opens on it once the choices are in; 保存 is disabled before.
    GroupChoiceView v = set_household_group_dialog(*page, hid, Json{{"group_id", one}, {"head_name", "赵六"}});
    // Checked before the event loop is pumped: the dialog still shows "未分组" although the household
    // has a group. Saving in this state would clear the group, hence the disabled button.
    EXPECT_EQ(v.group.text(), "未分组");
    EXPECT_EQ(v.save.cget("-state"), "disabled");
    ASSERT_TRUE(pump_until([&] { return v.save.cget("-state") == "normal"; }));
    EXPECT_EQ(v.group.text(), std::to_string(one) + " · 一组");
    EXPECT_NE(v.group.widget.cget("-values").find(std::to_string(two) + " · 二组"), std::string::npos);
    v.group.set(std::to_string(two) + " · 二组");
    rt->call({v.save.path(), "invoke"});
    EXPECT_TRUE(pump_until([&] { return gone(v.shell.window.path()); }));
    EXPECT_EQ(value(server, "SELECT group_id FROM households WHERE id = %s", {hid}), two);

    // Typed "<id> · …" counts by its id; "未分组" sends null.
    v = set_household_group_dialog(*page, hid, Json{{"group_id", two}});
    ASSERT_TRUE(pump_until([&] { return v.save.cget("-state") == "normal"; }));
    // No choice carries this name; only the leading id matches 一组, and that is what gets stored.
    v.group.set(std::to_string(one) + " · 旧名");
    rt->call({v.save.path(), "invoke"});
    EXPECT_TRUE(pump_until([&] { return gone(v.shell.window.path()); }));
    EXPECT_EQ(value(server, "SELECT group_id FROM households WHERE id = %s", {hid}), one);
    // The record passed in has no group_id, so the dialog settles on "未分组" even though the
    // database still holds 一组; saving it then clears the group.
    v = set_household_group_dialog(*page, hid, Json::object());
    ASSERT_TRUE(pump_until([&] { return v.save.cget("-state") == "normal"; }));
    EXPECT_EQ(v.group.text(), "未分组");
    rt->call({v.save.path(), "invoke"});
    EXPECT_TRUE(pump_until([&] { return gone(v.shell.window.path()); }));
    EXPECT_TRUE(value(server, "SELECT group_id FROM households WHERE id = %s", {hid}).is_null());

    // From the households list: nothing selected, then the selected row's record.
    page->show_kind("households");
    page->run_action(action::set_household_group_selected, "households");
    ASSERT_TRUE(box_shown("提示|请先选中户籍户"));
    ASSERT_TRUE(pump_until([&] { return !page->list_pages.at("households").tree.items().empty(); }));
    select_row("households", hid);
    page->run_action(action::set_household_group_selected, "households");
    const std::string dialog = window_titled("设置村民小组");
    ASSERT_FALSE(dialog.empty());
    // The head's name shows that the dialog was given the selected row's record, not just its id.
    EXPECT_TRUE(wait_text(dialog, "户籍户 #" + std::to_string(hid) + "  赵六"));
}

}  // namespace
}  // namespace vamor::client::tk::test
