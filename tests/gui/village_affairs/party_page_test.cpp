// The party page on a real main page over the real service: branches with members of the three
// statuses, conversion, the branch and member dialogs with their refusals, adding from the
// register, awards, the binding from the person card, and what a viewer sees.
#include "client/pages/households_residents/resident_form.hpp"
#include "client/pages/village_affairs/party_binding.hpp"
#include "gui/households_residents/register_gui_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

using vamor::test::As;
using vamor::test::exec;
using vamor::test::value;

// Tests of the party page and of the dialogs reached from it, driven through real widgets against
// the real service. SetUp fills one branch with a member of each status and leaves the other
// empty; the helpers find tables, panels and entries by class and position, and wait for answers
// by polling. Each test then works the page as a clerk would and compares the screen with the
// database.
class PartyPageTest : public RegisterGuiTest {
protected:
    // The branches come first because each member record needs a branch id. The stored ids are of
    // two kinds: full, probation and activist are ids of party records, as member() returns them,
    // while free_resident is a resident id of somebody without a party record. Mixing them up
    // would address another person's row.
    void SetUp() override {
        RegisterGuiTest::SetUp();
        first = branch("第一支部", 1);
        second = branch("第二支部", 2);
        hid = vamor::test::make_household(server, "DS1", "王建国");
        full = member(vamor::test::make_member(server, hid, "王建国", "户主"), first, "正式党员");
        probation = member(vamor::test::make_member(server, hid, "李秀英", "配偶", "女"), first, "预备党员");
        activist = member(vamor::test::make_member(server, hid, "王<b>小明", "子"), first, "入党积极分子");
        free_resident = vamor::test::make_member(server, hid, "王小红", "女", "女");
    }
    std::int64_t branch(const std::string& name, int order) {
        const auto r = server.post("/api/party-branches", Json{{"name", name}, {"sort_order", order}});
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json["id"].get<std::int64_t>();
    }
    // Registers resident `rid` through the service and returns the id of the new party record, not
    // the resident's. The remark contains the resident id, so it differs for each person, and a
    // test can tell whether a save kept the right one.
    std::int64_t member(std::int64_t rid, std::int64_t branch_id, const std::string& status) {
        const auto r = server.post("/api/party_members",
                                   Json{{"resident_id", rid}, {"party_branch_id", branch_id}, {"party_status", status},
                                        {"apply_date", "2018-03-01"}, {"remark", "备注" + std::to_string(rid)}});
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json["id"].get<std::int64_t>();
    }
    std::string party() { return page->pages.at("party_members").path(); }
    // In order: 0 the branches, 1 the roster, 2 the awards. The tests index into this list.
    std::vector<std::string> views() { return of_class(party(), "Treeview"); }
    // The panel that holds table `view` (its bar's buttons are its descendants).
    std::string panel_of(const std::string& view) {
        return rt->call({"winfo", "parent", rt->call({"winfo", "parent", view}).text()}).text();
    }
    void press(const std::string& within, const std::string& text) { invoke_button(within, text); }
    // Segments are radio buttons, found by their text; the first match is invoked, which selects
    // it and runs its command. A missing one is recorded as a failure, but the test goes on.
    void press_segment(const std::string& text) {
        for (const auto& w : descendants(*rt, party()))
            if (rt->call({"winfo", "class", w}).text() == "TRadiobutton" && rt->call({w, "cget", "-text"}).text() == text)
                return void(rt->call({w, "invoke"}));
        ADD_FAILURE() << "no segment " << text;
    }
    // Waits for the row of record `id` in `view` and selects it.
    void select_row(const std::string& view, std::int64_t id) {
        // Tk raises an error when an item that does not exist is selected, so the row is awaited
        // first. A failed assertion here leaves only this helper, not the calling test.
        ASSERT_TRUE(pump_until([&] { return rt->call({view, "exists", std::to_string(id)}).text() == "1"; })) << id;
        rt->call({view, "selection", "set", std::to_string(id)});
        settle();
    }
    // True as soon as the count fits, even if the rows are still those of an earlier load. Where
    // the count does not change, the tests look at a name or a heading instead.
    bool rows_are(const std::string& view, std::size_t n) {
        return pump_until([&] { return rows_of(view).size() == n; });
    }
    // Gives the first text that begins with the prefix, or an empty one, so callers can poll until
    // it is not empty.
    std::string label_starting(const std::string& within, const std::string& prefix) {
        for (const auto& t : texts(within))
            if (t.rfind(prefix, 0) == 0) return t;
        return {};
    }
    // Fills the entries of a dialog in order (an empty text leaves one as it is).
    void fill(const std::string& window, const std::vector<std::string>& values) {
        // Surplus values are ignored, and an empty value skips its entry. {"", "", "张书记"}
        // therefore changes the third entry only, and clearing an entry has to be done by hand.
        const auto entries = of_class(window, "TEntry");
        for (std::size_t i = 0; i < values.size() && i < entries.size(); ++i) {
            if (values[i].empty()) continue;
            rt->call({entries[i], "delete", 0, "end"});
            rt->call({entries[i], "insert", 0, values[i]});
        }
    }

    std::int64_t first = 0, second = 0, hid = 0, full = 0, probation = 0, activist = 0, free_resident = 0;
};

TEST_F(PartyPageTest, RostersByStatusAndConversionKeepsEverythingElse) {
    page->show_kind("party_members");
    const std::string branches = views().at(0), members = views().at(1);
    ASSERT_TRUE(rows_are(branches, 2));
    // The figures after the name count 正式党员, 预备党员 and 入党积极分子, one of each from SetUp.
    EXPECT_EQ(rows_of(branches)[0], "第一支部|1|1|1");
    // Nothing has been clicked yet: the page itself starts on the first branch and on 正式党员, which
    // leaves one of the three members.
    ASSERT_TRUE(rows_are(members, 1));
    EXPECT_EQ(rows_of(members)[0].rfind(std::to_string(full) + "|王建国|", 0), 0u);
    EXPECT_TRUE(wait_text(party(), "第一支部 · 正式党员（1人）"));
    EXPECT_TRUE(pump_until([&] { return !label_starting(party(), "支部 2 · 名册 3人").empty(); }));
    EXPECT_TRUE(has_text(party(), "加入正式党员"));

    press_segment("入党积极分子");
    // The roster has one row before and after the switch, so the wait looks for the name. The tags
    // in it must show as typed.
    ASSERT_TRUE(pump_until([&] { return rows_of(members).size() == 1 && rows_of(members)[0].find("王<b>小明") != std::string::npos; }));
    EXPECT_TRUE(has_text(party(), "加入入党积极分子"));
    // The second branch has nobody yet.
    select_row(branches, second);
    ASSERT_TRUE(wait_text(party(), "第二支部 · 入党积极分子（0人）"));
    EXPECT_TRUE(rows_of(members).empty());
    select_row(branches, first);
    ASSERT_TRUE(rows_are(members, 1));

    // Read before the conversion, to compare with what is stored afterwards.
    const Json remark = value(server, "SELECT remark FROM party_members WHERE id = %s", {activist});
    const std::string roster = panel_of(members);
    press(roster, "转为…");
    ASSERT_TRUE(box_shown("提示|请先选择人员"));
    select_row(members, activist);
    press(roster, "转为…");
    const std::string dialog = window_titled("转换状态 · 王<b>小明");
    ASSERT_FALSE(dialog.empty());
    EXPECT_TRUE(has_text(dialog, "当前：入党积极分子"));
    const std::string combo = of_class(dialog, "TCombobox").at(0);
    // Setting a combobox from a script raises no selection event, so the dialog has to take the
    // value when the button is pressed.
    rt->call({combo, "set", "预备党员"});
    invoke_button(dialog, "确认转换");
    ASSERT_TRUE(box_shown("完成|已转为「预备党员」"));
    EXPECT_TRUE(gone(dialog));
    EXPECT_EQ(value(server, "SELECT party_status FROM party_members WHERE id = %s", {activist}), "预备党员");
    // Only the first ten characters are compared, the date itself, whatever follows it in the
    // column.
    EXPECT_EQ(value(server, "SELECT apply_date FROM party_members WHERE id = %s", {activist}).get<std::string>().substr(0, 10),
              "2018-03-01");
    EXPECT_EQ(value(server, "SELECT remark FROM party_members WHERE id = %s", {activist}), remark);
    // The counts follow.
    EXPECT_TRUE(pump_until([&] { return !rows_of(branches).empty() && rows_of(branches)[0] == "第一支部|1|2|0"; }));
}

TEST_F(PartyPageTest, BranchAndMemberDialogsRefuseAndSave) {
    // 7 is neither the order SetUp gave nor the 0 a new branch gets, so an edit that reset the
    // order would be noticed. It still sorts after the first branch.
    exec(server, "UPDATE party_branches SET sort_order = 7 WHERE id = %s", {second});
    page->show_kind("party_members");
    const std::string branches = views().at(0), members = views().at(1);
    ASSERT_TRUE(rows_are(branches, 2));
    const std::string left = panel_of(branches);

    // New branch: an empty name is refused over the dialog, nothing is sent.
    press(left, "新增");
    std::string dialog = window_titled("新增党支部");
    ASSERT_FALSE(dialog.empty());
    invoke_button(dialog, "保存");
    ASSERT_TRUE(box_shown("提示|请填写支部名称"));
    EXPECT_FALSE(gone(dialog));
    // Square brackets mean command substitution in Tcl; the name must pass through the widgets as
    // plain text.
    fill(dialog, {"第三[支部]"});
    invoke_button(dialog, "保存");
    ASSERT_TRUE(pump_until([&] { return gone(dialog); }));
    ASSERT_TRUE(rows_are(branches, 3));
    EXPECT_EQ(value(server, "SELECT sort_order FROM party_branches WHERE name = '第三[支部]'"), 0);
    // The branch just added is the one selected.
    const std::string third = value(server, "SELECT id FROM party_branches WHERE name = '第三[支部]'").dump();
    // The id as decimal text equals the item id of the row, so the two can be compared directly.
    EXPECT_TRUE(pump_until([&] { return rt->call({branches, "selection"}).text() == third; }));

    // Editing keeps the stored order.
    select_row(branches, second);
    settle();
    press(left, "编辑");
    dialog = window_titled("编辑党支部");
    ASSERT_FALSE(dialog.empty());
    // Only the secretary is typed; name and the second entry stay as the dialog preset them.
    fill(dialog, {"", "", "张书记"});
    invoke_button(dialog, "保存");
    ASSERT_TRUE(pump_until([&] { return gone(dialog); }));
    EXPECT_EQ(value(server, "SELECT sort_order FROM party_branches WHERE id = %s", {second}), 7);
    EXPECT_EQ(value(server, "SELECT secretary_name FROM party_branches WHERE id = %s", {second}), "张书记");

    // A branch with members is not deleted: the service's words.
    select_row(branches, first);
    settle();
    press(left, "删除");
    ASSERT_TRUE(box_shown("确认|删除党支部「第一支部」？"));
    // The confirmation was accepted, so the request did go out and the refusal comes from the
    // service.
    ASSERT_TRUE(box_shown("失败|支部下仍有党员/积极分子，请先调整后再删除"));

    // Member edit: the branch preset by id, a typed new branch is made by the service.
    exec(server, "UPDATE party_members SET party_branch = ' 第一支部 ' WHERE id = %s", {full});
    ASSERT_TRUE(rows_are(members, 1)) << rows_of(members).size() << " " << rt->call({branches, "selection"}).text();
    const std::string roster = panel_of(members);
    press(roster, "编辑");
    ASSERT_TRUE(box_shown("提示|请先选择党员"));
    select_row(members, full);
    press(roster, "编辑");
    dialog = window_titled("编辑 · 王建国");
    ASSERT_FALSE(dialog.empty());
    const std::string branch_box = of_class(dialog, "TCombobox").at(0);
    // The stored branch text was given blanks on both sides, so a preset that merely copied it
    // would show them. The box shows the name of the branch the id points to.
    EXPECT_EQ(rt->call({branch_box, "get"}).text(), "第一支部");
    // A joining date that is none is refused before anything is sent; the dialog stays.
    fill(dialog, {"", "2026-13-45", "宣传委员"});
    invoke_button(dialog, "保存");
    ASSERT_TRUE(box_shown("失败|入党日期无效：2026-13-45"));
    EXPECT_FALSE(gone(dialog));
    EXPECT_NE(value(server, "SELECT duty FROM party_members WHERE id = %s", {full}), "宣传委员");
    // fill() skips empty values, so the bad date is deleted directly. The duty typed before the
    // refusal is still in the dialog and is saved by the next press.
    rt->call({of_class(dialog, "TEntry").at(1), "delete", 0, "end"});
    invoke_button(dialog, "保存");
    ASSERT_TRUE(pump_until([&] { return gone(dialog); }));
    EXPECT_EQ(value(server, "SELECT duty FROM party_members WHERE id = %s", {full}), "宣传委员");
    // Saving with the preset branch must neither move the member nor create a second branch out of
    // the padded text.
    EXPECT_EQ(value(server, "SELECT party_branch_id FROM party_members WHERE id = %s", {full}), first);
    EXPECT_EQ(value(server, "SELECT apply_date FROM party_members WHERE id = %s", {full}).get<std::string>().substr(0, 10),
              "2018-03-01");

    ASSERT_TRUE(rows_are(members, 1));
    select_row(members, full);
    press(roster, "编辑");
    dialog = window_titled("编辑 · 王建国");
    ASSERT_FALSE(dialog.empty());
    // The box accepts a name that is not in its list.
    rt->call({of_class(dialog, "TCombobox").at(0), "set", "新建支部"});
    invoke_button(dialog, "保存");
    ASSERT_TRUE(pump_until([&] { return gone(dialog); }));
    // Four branches: the two from SetUp, 第三[支部] and the one just typed.
    EXPECT_TRUE(pump_until([&] { return rows_of(branches).size() == 4; }));
    EXPECT_EQ(value(server, "SELECT b.name FROM party_members m JOIN party_branches b ON b.id = m.party_branch_id WHERE m.id = %s",
                    {full}),
              "新建支部");

    // Member delete asks first.
    select_row(branches, first);
    press_segment("预备党员");
    select_row(members, probation);
    press(roster, "删除");
    ASSERT_TRUE(box_shown("确认|删除「李秀英」的党员档案？"));
    // The record goes only once the request has been served, so the database is polled rather than
    // read once.
    EXPECT_TRUE(pump_until([&] { return value(server, "SELECT COUNT(*) FROM party_members WHERE id = %s", {probation}) == 0; }));
}

TEST_F(PartyPageTest, TheRosterKeepsItsThirdScreenAcrossAnEditAndADeletedMemberHandsTheSelectionOn) {
    // Together with the member from SetUp this makes 81 rows in one roster, enough to scroll two
    // screens down.
    for (int i = 0; i < 80; ++i)
        member(vamor::test::make_member(server, hid, "党员" + std::to_string(100 + i), "子"), first, "正式党员");
    page->show_kind("party_members");
    const std::string members = views().at(1), roster = panel_of(members);
    ASSERT_TRUE(rows_are(members, 81));
    settle();
    rt->call({members, "yview", "scroll", 2, "pages"});
    settle();
    // The index of the top visible row is the mark against which both reloads are measured.
    const long at = first_row_in_view(*rt, members);
    // Makes sure the list really scrolled; at the very top, a roster that lost its place would
    // look the same as one that kept it.
    ASSERT_GE(at, 6);
    const auto item = [&](long n) { return rt->call({members, "children", ""}).elements().at(n).text(); };
    // Both ids are taken before anything changes, since positions shift once a row is deleted.
    // With the top row at 30, for example, the rows at 32 and 33 are meant.
    const std::string edited = item(at + 2), next = item(at + 3);
    const auto selection = [&] { return rt->call({members, "selection"}).text(); };
    select_row(members, std::stoll(edited));

    press(roster, "编辑");
    const std::string dialog = window_titled("编辑 · ");
    ASSERT_FALSE(dialog.empty());
    fill(dialog, {"", "", "组织委员"});
    invoke_button(dialog, "保存");
    ASSERT_TRUE(pump_until([&] { return gone(dialog); }));
    // While the roster reloads the row may be absent, and asking Tk for the values of a missing
    // item is an error, so its existence is tested first. The new duty in the sixth column then
    // proves that the fresh data is shown.
    ASSERT_TRUE(pump_until([&] {
        return rt->call({members, "exists", edited}).text() == "1" &&
               rt->call({members, "item", edited, "-values"}).elements().at(5).text() == "组织委员";
    }));
    settle();
    EXPECT_EQ(first_row_in_view(*rt, members), at);
    EXPECT_EQ(selection(), edited);

    press(roster, "删除");
    ASSERT_TRUE(rows_are(members, 80));
    // The row that followed the deleted one takes over the selection. As the deleted row lay below
    // the top one, the view has no reason to move.
    EXPECT_TRUE(pump_until([&] { return selection() == next; })) << selection();
    EXPECT_EQ(first_row_in_view(*rt, members), at);
}

TEST_F(PartyPageTest, AddingFromTheRegisterReloadsTheRosterAndAwardsComeFromTheRoster) {
    page->show_kind("party_members");
    const std::string branches = views().at(0), members = views().at(1), awards = views().at(2);
    ASSERT_TRUE(rows_are(members, 1));
    press_segment("优秀评选");
    // The add button on the awards segment adds to 正式党员.
    invoke_button(party(), "加入名单");
    const std::string picker = window_titled("加入正式党员 → 党建");
    ASSERT_FALSE(picker.empty());
    const std::string table = of_class(picker, "Treeview").at(0);
    // The picker offers all four residents of the household, those with a party record included.
    ASSERT_TRUE(pump_until([&] { return rows_of(table).size() == 4; }));
    std::string row;
    // The row is found by the person's name, so the test does not depend on the order or the item
    // ids of the picker.
    for (const auto& item : rt->call({table, "children", ""}).elements())
        if (rt->call({table, "item", item.text(), "-values"}).text().find("王小红") != std::string::npos) row = item.text();
    rt->call({table, "selection", "set", row});
    invoke_button(picker, "确认加入专项");
    ASSERT_TRUE(pump_until([&] { return gone(picker); }));
    ASSERT_TRUE(rows_are(members, 2));
    // The first figure rises from 1 to 2, the other two stay.
    EXPECT_TRUE(pump_until([&] { return !rows_of(branches).empty() && rows_of(branches)[0] == "第一支部|2|1|1"; }));
    EXPECT_EQ(value(server, "SELECT party_status FROM party_members WHERE resident_id = %s", {free_resident}), "正式党员");

    // 登记优秀 from the roster member.
    const std::string roster = panel_of(members);
    select_row(members, full);
    press(roster, "登记优秀");
    std::string form = window_titled("优秀党员评选");
    ASSERT_FALSE(form.empty());
    auto entries = of_class(form, "TEntry");
    // The form opened from the roster already carries the member's name and the usual title; entry
    // 3 is the year.
    EXPECT_EQ(rt->call({entries.at(0), "get"}).text(), "王建国");
    EXPECT_EQ(rt->call({entries.at(4), "get"}).text(), "优秀党员");
    rt->call({entries.at(3), "delete", 0, "end"});
    rt->call({entries.at(3), "insert", 0, "2025年"});
    invoke_button(form, "保存");
    ASSERT_TRUE(box_shown("失败|评选年度请填写整数"));
    rt->call({entries.at(3), "delete", 0, "end"});
    rt->call({entries.at(3), "insert", 0, "2025"});
    invoke_button(form, "保存");
    ASSERT_TRUE(pump_until([&] { return gone(form); }));
    EXPECT_EQ(value(server, "SELECT party_member_id FROM party_excellent_awards WHERE award_year = 2025"), full);
    // The member's remark is carried over into the award, though nothing was typed for it.
    EXPECT_EQ(value(server, "SELECT remark FROM party_excellent_awards WHERE award_year = 2025"),
              value(server, "SELECT remark FROM party_members WHERE id = %s", {full}));

    // A new award without a name or member is refused by the service, the form stays.
    press_segment("优秀评选");
    ASSERT_TRUE(rows_are(awards, 1));
    invoke_button(panel_of(awards), "新增评选");
    form = window_titled("优秀党员评选");
    ASSERT_FALSE(form.empty());
    // Sent with neither a name nor a member, as this form was opened from the awards table and not
    // from a person.
    invoke_button(form, "保存");
    ASSERT_TRUE(box_shown("失败|请填写姓名或选择党员"));
    EXPECT_FALSE(gone(form));
    rt->call({"destroy", form});

    // The year entry counts only when it is all digits.
    const auto award_entries = of_class(panel_of(awards), "TEntry");
    // With -force the entry gets the focus even if the application is not the active one, so
    // typing starts as after a click.
    rt->call({"focus", "-force", award_entries.at(1)});
    settle();
    rt->call({award_entries.at(1), "insert", 0, "2024"});
    invoke_button(panel_of(awards), "查询");
    ASSERT_TRUE(rows_are(awards, 0));
    // The entry now reads 2024年. As 2024 it hid the award of 2025; no longer all digits, it is
    // ignored and the award is listed again.
    rt->call({award_entries.at(1), "insert", "end", "年"});
    invoke_button(panel_of(awards), "查询");
    ASSERT_TRUE(rows_are(awards, 1));
    rt->call({awards, "selection", "set", rt->call({awards, "children", ""}).elements().at(0)});
    invoke_button(panel_of(awards), "删除");
    ASSERT_TRUE(box_shown("确认|删除「王建国」的优秀评选记录？"));
    ASSERT_TRUE(rows_are(awards, 0));
}

TEST_F(PartyPageTest, BindingFromThePersonCardChangesOnlyTheFourPartyFields) {
    // The short status 预备 tests that the dialog shows, and then saves, the full 预备党员. The
    // probation date is set so that its survival can be checked.
    exec(server, "UPDATE party_members SET party_status = '预备', probation_date = '2021-01-01' WHERE id = %s", {probation});
    // A second special record for the same person, which binding a branch must leave alone.
    exec(server, "INSERT INTO veterans(resident_id, name, service_status, remark) SELECT id, name, '退役军人', '老兵备注' "
                 "FROM residents WHERE name = '李秀英'");
    // The dialog is opened for a resident, while `probation` is the id of the party record, so the
    // resident id is looked up.
    const auto rid = value(server, "SELECT resident_id FROM party_members WHERE id = %s", {probation}).get<std::int64_t>();
    const auto answer = server.get("/api/residents/" + std::to_string(rid) + "?online=true");
    ASSERT_EQ(answer.status, 200);
    auto v = bind_party_branch_dialog(*page, rid, answer.json["item"], answer.json["specials"]);
    ASSERT_TRUE(v);
    EXPECT_TRUE(has_text(v->shell.window.path(), "为「李秀英」选择所属党支部"));
    // The save button is not enabled from the start; the preset fields are read only once it is.
    ASSERT_TRUE(pump_until([&] { return v->save.cget("-state") == "normal"; }));
    EXPECT_EQ(v->fields.at("party_branch").text(), "第一支部");
    EXPECT_EQ(v->fields.at("party_status").text(), "预备党员");
    v->fields.at("party_branch").set(kNoBranch);
    rt->call({v->save.path(), "invoke"});
    ASSERT_TRUE(box_shown("提示|请选择党支部"));
    v->fields.at("party_branch").set("第二支部");
    v->fields.at("duty").set("纪检委员");
    rt->call({v->save.path(), "invoke"});
    ASSERT_TRUE(box_shown("完成|已绑定党支部：第二支部"));
    // After a successful binding the person card opens again.
    ASSERT_TRUE(pump_until([&] { return !window_titled("人员卡片").empty(); }));
    // The first three values are the ones chosen or shown in the dialog; the dates and the remark
    // were never offered for change here and must be as they were.
    const auto row = vamor::test::rows(server, "SELECT * FROM party_members WHERE resident_id = %s", {rid}).at(0);
    EXPECT_EQ(row.at("party_branch_id"), second);
    EXPECT_EQ(row.at("party_status"), "预备党员");
    EXPECT_EQ(row.at("duty"), "纪检委员");
    EXPECT_EQ(row.at("apply_date").get<std::string>().substr(0, 10), "2018-03-01");
    EXPECT_EQ(row.at("probation_date").get<std::string>().substr(0, 10), "2021-01-01");
    EXPECT_EQ(row.at("remark"), "备注" + std::to_string(rid));
    EXPECT_EQ(value(server, "SELECT remark FROM veterans WHERE resident_id = %s", {rid}), "老兵备注");

    // The full resident form offers the same branches.
    ResidentFormArgs args;
    args.edit_item = answer.json["item"];
    const ResidentFormView form = resident_form(*page, args);
    // The branch box is filled by an answer, so it is polled. Its three values are the two
    // branches and one further choice.
    ASSERT_TRUE(pump_until([&] { return of_class(form.branch_block.path(), "TCombobox").size() == 1 &&
                                        rt->call({of_class(form.branch_block.path(), "TCombobox")[0], "cget", "-values"})
                                                .elements().size() == 3; }));
    form.shell.close();
}

// The workbench's drill-down to a branch lists that branch's roster, though the branch search had
// left the branch out of the list.
TEST_F(PartyPageTest, TheBranchDrillDownClearsTheBranchSearch) {
    page->show_kind("party_members");
    const std::string branches = views().at(0), members = views().at(1);
    ASSERT_TRUE(rows_are(branches, 2));
    const std::string branch_search = of_class(panel_of(branches), "TEntry").at(0);
    rt->call({"focus", "-force", branch_search});
    settle();
    rt->call({branch_search, "insert", 0, "第二"});
    invoke_button(panel_of(branches), "查");
    // Both conditions are needed: the single row must be the second branch, so that the first is
    // really out of the list before the jump.
    ASSERT_TRUE(pump_until([&] { return rows_of(branches).size() == 1 && rows_of(branches)[0].rfind("第二支部|", 0) == 0; }));
    // Takes the focus out of the search entry, so the jump starts with nobody typing there.
    rt->call({"focus", "."});
    settle();

    page->stat_goto("party_members", {.party_status = "正式党员", .party_branch_id = first});
    // Two branches show that the search was dropped, one member that the roster was loaded. The
    // other branch has no members, so a jump that stayed on it would never reach this.
    ASSERT_TRUE(pump_until([&] { return rows_of(branches).size() == 2 && rows_of(members).size() == 1; }))
        << rows_of(branches).size() << " " << rows_of(members).size();
    EXPECT_EQ(rows_of(members)[0].rfind(std::to_string(full) + "|王建国|", 0), 0u);
    EXPECT_EQ(rt->call({branches, "selection"}).text(), std::to_string(first));
    EXPECT_TRUE(wait_text(party(), "第一支部 · 正式党员（1人）"));
}

TEST_F(PartyPageTest, AViewerSeesThePageWithoutItsButtons) {
    open_page(As::viewer);
    page->show_kind("party_members");
    // The list still loads for a viewer, so the missing buttons below are not just those of a page
    // that never came up.
    ASSERT_TRUE(rows_are(views().at(0), 2));
    for (const char* text : {"对比导入", "加入名单", "加入正式党员", "新增", "编辑", "删除", "转为…", "登记优秀", "新增评选"})
        EXPECT_FALSE(has_text(party(), text)) << text;
    // For a viewer the binding dialog is not built and the result is empty; the person data passed
    // here is empty as well.
    EXPECT_FALSE(bind_party_branch_dialog(*page, 1, Json::object(), Json::object()));
}

}  // namespace
}  // namespace vamor::client::tk::test
