// Deaths, withdrawn deaths and moves, singly and in batches, the household marks and the head's
// land area, from the list pages and the dossier of a real main page over the real service.
#include "client/list_page/list_page.hpp"
#include "client/pages/households_residents/household_windows.hpp"
#include "client/pages/households_residents/life_events.hpp"
#include "client/shell/action_names.hpp"
#include "gui/households_residents/register_gui_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

using vamor::test::exec;
using vamor::test::household_of;
using vamor::test::make_household;
using vamor::test::make_member;
using vamor::test::relation_of;
using vamor::test::value;

// Drives the forms for deaths, withdrawals, moves, household marks and land area, then checks the
// boxes shown, the windows open and the rows left in the service's database. SetUp gives the tests
// one household with a head and his wife, and a second household to move someone into. A form is
// reached in one of two ways. Running a page action on selected list rows covers the checks on the
// selection, while calling the dialog function directly returns the form, whose fields can then be
// set by name. Refused input mostly comes first, and the same form is then corrected and
// confirmed.
class LifeEventsTest : public RegisterGuiTest {
protected:
    void SetUp() override {
        RegisterGuiTest::SetUp();
        hid = make_household(server, "DS001", "王建国");
        head = make_member(server, hid, "王建国", "户主", "男");
        wife = make_member(server, hid, "李秀英", "配偶", "女");
        other = make_household(server, "DS002", "赵大");
        make_member(server, other, "赵大", "户主", "男");
    }
    // Shows the kind's list and selects `items` in its table.
    void list_and_select(const std::string& kind, const std::vector<std::string>& items) {
        page->show_kind(kind);
        ListPage& lp = page->list_pages.at(kind);
        // The selection has to wait for the newest load: load_seq counts the loads asked for,
        // shown_seq says which one is on screen, and the tree may still be adding rows after that.
        // Tk raises an error when asked to select an item that is not in the tree yet.
        ASSERT_TRUE(pump_until([&] { return lp.load_seq > 0 && lp.shown_seq == lp.load_seq && !lp.tree.filling(); }));
        rt->call({lp.tree.view().path(), "selection", "set", Obj::list(items)});
    }
    std::string dialog(const std::string& title) {
        std::string w;
        // The title is looked up on each turn of the event loop, since the window may open only
        // after a reply has arrived. If it never opens, the result is an empty string, which the
        // caller has to check.
        pump_until([&] { return !(w = window_titled(title)).empty(); });
        return w;
    }
    // Read straight from the database, so the check does not depend on what the page currently
    // displays.
    Json life(std::int64_t id) { return value(server, "SELECT life_status FROM residents WHERE id=%s", {id}); }

    std::int64_t hid = 0, head = 0, wife = 0, other = 0;
};

TEST_F(LifeEventsTest, OneDeathFromTheResidentsList) {
    // An empty list clears the selection, so the action runs with nothing chosen.
    list_and_select("residents", {});
    page->run_action(action::decease_selected_resident, "residents");
    EXPECT_TRUE(box_shown("提示|请先选中一名居民"));
    // The gap row between households is no resident.
    const auto rows = page->list_pages.at("residents").tree.items();
    // Gap rows are told apart by the prefix of their item id; rfind with position 0 matches only
    // at the start.
    const auto gap = std::find_if(rows.begin(), rows.end(), [](const std::string& r) { return r.rfind(kGapPrefix, 0) == 0; });
    ASSERT_NE(gap, rows.end());
    list_and_select("residents", {*gap});
    page->run_action(action::decease_selected_resident, "residents");
    EXPECT_TRUE(box_shown("提示|请选中居民行（空行分隔行为分组用）"));
    // The gap row is still selected here. The batch action finds no resident in it and answers as
    // if nothing were selected.
    page->run_action(action::batch_decease_selected, "residents");
    EXPECT_TRUE(box_shown("提示|请先多选居民（Ctrl/Shift）"));

    list_and_select("residents", {std::to_string(wife)});
    page->run_action(action::decease_selected_resident, "residents");
    const std::string win = dialog("去世登记");
    ASSERT_TRUE(wait_text(win, "居民：#" + std::to_string(wife) + " 李秀英"));
    // The date field comes filled with today; emptied, it is refused.
    std::string date_entry;
    // The date field is recognised by its content: a date such as 2026-01-02 is ten characters
    // long, and the other entries are expected not to hold text of that length. If several did,
    // the last one found would be used.
    for (const auto& w : descendants(*rt, win))
        if (rt->call({"winfo", "class", w}).text() == "TEntry" && rt->call({w, "get"}).text().size() == 10) date_entry = w;
    ASSERT_FALSE(date_entry.empty());
    rt->call({date_entry, "delete", 0, "end"});
    invoke_button(win, "确认登记");
    EXPECT_TRUE(box_shown("失败|请填写去世日期"));
    // A date that names no day is refused as such, before the question is asked.
    rt->call({date_entry, "insert", 0, "2026-13-45"});
    // Month 13 does not exist, although the text has the right shape, so this covers the check of
    // the calendar and not just of the format.
    invoke_button(win, "确认登记");
    EXPECT_TRUE(box_shown("失败|去世日期无效：2026-13-45"));
    // No question may have been asked so far: both refusals must come before the confirmation, and
    // the resident must still be alive in the database.
    EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(), [](const std::string& b) { return b.rfind("确认|", 0) == 0; }), 0);
    EXPECT_EQ(life(wife), "在世");
    rt->call({date_entry, "delete", 0, "end"});
    rt->call({date_entry, "insert", 0, "2026-01-02"});
    invoke_button(win, "确认登记");
    EXPECT_TRUE(box_shown("确认|确认登记 #" + std::to_string(wife) + " 李秀英 去世？\n\n登记后将移出户籍户，进入已故人员库。"));
    EXPECT_TRUE(box_shown("完成|已登记去世，并移出户籍户，进入已故人员库"));
    EXPECT_EQ(life(wife), "去世");
    EXPECT_EQ(value(server, "SELECT death_date FROM residents WHERE id=%s", {wife}), "2026-01-02");
    // A registered death takes the person out of the household, so the household column becomes
    // null and not just the status changes.
    EXPECT_TRUE(household_of(server, wife).is_null());

    // Shown as dead in the last load: refused before any dialog.
    list_and_select("residents", {std::to_string(head)});
    // Only the page's copy of the last load is changed; in the database the head is still alive.
    // The refusal therefore has to come from the loaded record and not from the service.
    page->last_items["residents"] = Json::array({Json{{"id", head}, {"name", "王建国"}, {"life_status", "去世"}}});
    page->run_action(action::decease_selected_resident, "residents");
    EXPECT_TRUE(box_shown("提示|该居民已登记去世，可在「去世」筛选中查看"));
}

TEST_F(LifeEventsTest, BatchDeathWithOneFailingPersonAndTheWithdrawalFromTheDossier) {
    // Already dead and in no household, so the service must refuse this one while the head in the
    // same batch goes through.
    const auto gone = make_member(server, nullptr, "早故", "", "男", "去世");
    EventForm f = batch_decease_dialog(*page, {head, gone});
    EXPECT_TRUE(has_text(f.shell.window.path(), "已选 2 人"));
    f.fields.at("death_cause").set("病故");
    // Today's date is kept from the prefilled field so that it can be put back after the invalid
    // one has been tried.
    const std::string today = f.fields.at("death_date").text();
    f.fields.at("death_date").set("2026-02-30");
    rt->call({f.confirm.path(), "invoke"});
    ASSERT_TRUE(box_shown("失败|去世日期无效：2026-02-30"));
    // The whole list is compared, not searched: a question asked before the refusal would add a
    // second entry and fail here.
    EXPECT_EQ(boxes, std::vector<std::string>{"失败|去世日期无效：2026-02-30"});  // and no question before it
    f.fields.at("death_date").set(today);
    rt->call({f.confirm.path(), "invoke"});
    EXPECT_TRUE(box_shown("确认|确认批量登记 2 人去世？"));
    // The report has three parts: the counts, the household that has lost its head and needs a new
    // one, and the reason for each failure. Here the head gives the second part and the person
    // already dead gives the third.
    EXPECT_TRUE(box_shown("完成|成功 1，失败 1\n原户主：王建国(户#" + std::to_string(hid) + ")\n请及时做户主变更\n#" +
                          std::to_string(gone) + " 已登记去世"));
    EXPECT_EQ(life(head), "去世");
    EXPECT_EQ(value(server, "SELECT death_cause FROM residents WHERE id=%s", {head}), "病故");

    // 撤销去世 on the dead head's card in the dossier brings him back and reopens the dossier.
    open_dossier(*page, hid);
    std::string dossier = dialog("一户一档");
    ASSERT_TRUE(wait_text(dossier, "撤销去世"));
    invoke_button(dossier, "撤销去世");
    EXPECT_TRUE(box_shown("确认|确认撤销居民 #" + std::to_string(head) + " 的去世登记？\n将恢复在世，并尽量迁回原户籍户。"));
    EXPECT_TRUE(box_shown("完成|撤销去世登记；已恢复至户籍户#" + std::to_string(hid)));
    EXPECT_EQ(life(head), "在世");
    EXPECT_EQ(household_of(server, head), hid);
    // The dossier opened again replaces the one the withdrawal was made from.
    EXPECT_TRUE(pump_until([&] {
        const auto all = windows_titled("一户一档");
        // Counting one window is not enough, as the old dossier would satisfy that too; its path
        // must also differ from the one the button was pressed in.
        return all.size() == 1 && all.front() != dossier;
    }));
}

TEST_F(LifeEventsTest, MovesInBatchesAndOneByOne) {
    list_and_select("residents", {std::to_string(head), std::to_string(wife)});
    page->run_action(action::batch_move_selected, "residents");
    // This window only proves that the list action passes both selected people on. The form used
    // below is opened directly for the wife alone, and the first window is destroyed so that just
    // one of them stays open.
    const std::string win = dialog("批量迁入 / 迁出");
    ASSERT_TRUE(wait_text(win, "已选 2 人"));
    EventForm f = batch_move_dialog(*page, {wife});
    rt->call({"destroy", win});
    // Text that is no number must be refused and not be taken for an empty target, which would
    // move the person out.
    f.fields.at("household_id").set("二号");
    rt->call({f.confirm.path(), "invoke"});
    EXPECT_TRUE(box_shown("失败|目标户籍户ID须为整数（留空则为迁出）"));
    f.fields.at("household_id").set(std::to_string(other));
    f.fields.at("relation").set("妻");
    rt->call({f.confirm.path(), "invoke"});
    EXPECT_TRUE(box_shown("确认|确认批量迁入 1 人？"));
    EXPECT_TRUE(box_shown("完成|成功 1，失败 0"));
    EXPECT_EQ(household_of(server, wife), other);
    EXPECT_EQ(relation_of(server, wife), "妻");

    // An empty target moves out; the relation stays.
    EventForm out = batch_move_dialog(*page, {wife});
    rt->call({out.confirm.path(), "invoke"});
    EXPECT_TRUE(box_shown("确认|确认批量迁出 1 人？"));
    // Polled because only the question has been waited for; the move itself is carried out after
    // the answer.
    ASSERT_TRUE(pump_until([&] { return household_of(server, wife).is_null(); }));
    EXPECT_EQ(relation_of(server, wife), "妻");

    auto one = move_resident_dialog(*page);
    ASSERT_TRUE(one);
    // Nothing has been filled in yet, so the missing resident id is what gets reported.
    rt->call({one->confirm.path(), "invoke"});
    EXPECT_TRUE(box_shown("失败|请填写居民ID"));
    one->fields.at("resident_id").set(std::to_string(wife));
    one->fields.at("household_id").set(std::to_string(hid));
    one->fields.at("relation").set("配偶");
    one->fields.at("detail").set("回迁");
    rt->call({one->confirm.path(), "invoke"});
    EXPECT_TRUE(box_shown("完成|已登记迁入/迁出"));
    EXPECT_EQ(household_of(server, wife), hid);
    EXPECT_EQ(relation_of(server, wife), "配偶");
    // The wife has already been moved in once in this test, so the newest entry is taken to get
    // the one with this detail.
    EXPECT_EQ(value(server, "SELECT detail FROM change_logs WHERE action='move_in' AND entity_type='resident' AND entity_id=%s ORDER BY id DESC LIMIT 1", {wife}),
              "回迁");
}

TEST_F(LifeEventsTest, HouseholdMarksAndTheHeadsLandArea) {
    // Set before the list is first shown, so that the loaded record handed to the dialog below
    // already carries these values.
    exec(server, "UPDATE households SET is_vacant=1, actual_address='长沙市', land_area=2.50 WHERE id=%s", {hid});
    list_and_select("households", {});
    page->run_action(action::edit_household_flags_selected, "households");
    EXPECT_TRUE(box_shown("提示|请先选中户籍户"));
    list_and_select("households", {std::to_string(hid)});
    page->run_action(action::edit_household_flags_selected, "households");
    const std::string flags = dialog("空挂户 / 人户分离");
    ASSERT_FALSE(flags.empty());
    rt->call({"destroy", flags});

    EventForm f = edit_household_flags_dialog(*page, hid, page->last_items["households"][0]);
    ASSERT_EQ(f.checks.size(), 2u);
    // The first box stands for is_vacant and the second for is_separated, as the stored values
    // checked after saving show. Both are flipped, so a mix-up of the two would be noticed.
    EXPECT_TRUE(f.checks[0].checked());
    EXPECT_FALSE(f.checks[1].checked());
    EXPECT_EQ(f.fields.at("actual_address").text(), "长沙市");
    f.checks[0].set(false);
    f.checks[1].set(true);
    // The blanks around the address must be gone in the stored value.
    f.fields.at("actual_address").set(" 广州市天河区 ");
    rt->call({f.confirm.path(), "invoke"});
    EXPECT_TRUE(box_shown("完成|已保存标记"));
    EXPECT_EQ(value(server, "SELECT is_vacant FROM households WHERE id=%s", {hid}), 0);
    EXPECT_EQ(value(server, "SELECT is_separated FROM households WHERE id=%s", {hid}), 1);
    EXPECT_EQ(value(server, "SELECT actual_address FROM households WHERE id=%s", {hid}), "广州市天河区");

    // No row is selected anew: the action relies on the household chosen above still being
    // selected.
    page->run_action(action::edit_household_land_selected, "households");
    const std::string land = dialog("户主耕地面积");
    ASSERT_TRUE(wait_text(land, "户主：王建国\u3000户号：DS001"));
    rt->call({"destroy", land});
    // The area arrives as the text 2.50 and is shown without the trailing zero, as 2.5. The last
    // argument marks the form as opened from the dossier, which must appear again after saving.
    EventForm a = edit_household_land_dialog(*page, hid, Json{{"land_area", "2.50"}, {"head_name", "王建国"}}, true);
    EXPECT_EQ(a.fields.at("land_area").text(), "2.5");
    // One value is a number below zero and the other no number at all; each has its own message.
    for (const auto& [typed, message] : {std::pair{"-1", "失败|面积不能为负"}, std::pair{"两亩", "失败|面积请填写数字（亩）"}}) {
        a.fields.at("land_area").set(typed);
        // The dialog must own the focus before it is moved to the button, or focus set late by the
        // dialog could pass for the return to the field. The added dot limits the match to widgets
        // inside this window.
        ASSERT_TRUE(pump_until([&] { return rt->call({"focus"}).text().starts_with(a.shell.window.path() + "."); }));
        rt->call({"focus", "-force", a.confirm.path()});  // the clerk clicks 保存
        rt->call({a.confirm.path(), "invoke"});
        EXPECT_TRUE(box_shown(message));
        // Once the box is answered the cursor is back in the area.
        EXPECT_TRUE(pump_until([&] { return rt->call({"focus"}).text() == a.fields.at("land_area").widget.path(); }))
            << typed;
    }
    // An empty area is accepted and stored as 0, unlike the two values refused above.
    a.fields.at("land_area").set("");
    rt->call({a.confirm.path(), "invoke"});
    EXPECT_TRUE(box_shown("完成|已保存户主耕地面积"));
    EXPECT_EQ(value(server, "SELECT land_area FROM households WHERE id=%s", {hid}), 0);
    EXPECT_TRUE(pump_until([&] { return !window_titled("一户一档").empty(); }));  // opened from the dossier
}

}  // namespace
}  // namespace vamor::client::tk::test
