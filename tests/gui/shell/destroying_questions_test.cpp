// The questions whose 是 deletes, clears, overwrites, replaces or signs everyone out, on a real
// main page over the real service: the Return key a clerk presses on each answers 否, and what it
// would have taken or changed stays.
#include <filesystem>
#include <functional>

#include "client/pages/households_residents/family_link_dialogs.hpp"
#include "client/pages/households_residents/household_wizards.hpp"
#include "client/pages/households_residents/life_events.hpp"
#include "client/shell/action_names.hpp"
#include "gui/admin/admin_gui_fixture.hpp"
#include "platform/data_files.hpp"
#include "support/register_helpers.hpp"

namespace vamor::client::tk::test {
namespace {

namespace fs = std::filesystem;
using vamor::test::value;

// Widgets are reached by Tk path and class, not through the page's own C++ members: `of_class`
// lists the Treeviews below a page and `view` is an index into that list. Adding or reordering
// tables on a page therefore shifts the numbers the questions below pass in.
class DestroyingQuestionsTest : public AdminGuiTest {
protected:
    // `at` throws for a kind that has no entry in `pages`; each use below comes after `show_kind`
    // has been called for that kind.
    std::string on(const std::string& kind) { return page->pages.at(kind).path(); }
    // Shows page `kind` and selects the row `item` of its table `view` (its first by default)
    // once the row is there.
    void pick(const std::string& kind, const std::string& item, std::size_t view = 0) {
        // A failed ASSERT leaves only this helper, not the caller: the failure is recorded, and
        // the caller still goes on to press its button. The wait for the row matters because
        // selecting an item the Treeview does not hold is a Tcl error.
        ASSERT_TRUE(page->show_kind(kind));
        const std::string table = of_class(on(kind), "Treeview").at(view);
        ASSERT_TRUE(pump_until([&] { return rt->call({table, "exists", item}).text() == "1"; })) << kind << " " << item;
        rt->call({table, "selection", "set", item});
        settle();
    }
    // The button `text` of the panel holding the `view`-th table of page `kind`.
    void press_beside(const std::string& kind, std::size_t view, const std::string& text) {
        // The panel is two levels above the table, the parent of its parent. Searching for the
        // button only below it tells apart buttons with the same text, such as the 删除 beside each
        // of the three tables of party_members.
        const std::string table = of_class(on(kind), "Treeview").at(view);
        invoke_button(rt->call({"winfo", "parent", rt->call({"winfo", "parent", table}).text()}).text(), text);
    }
    // The first radiobutton whose text matches exactly is invoked. When none matches the test is
    // marked failed but runs on, so the step after it works on whatever segment was already
    // chosen.
    void press_segment(const std::string& kind, const std::string& text) {
        for (const auto& w : descendants(*rt, on(kind)))
            if (rt->call({"winfo", "class", w}).text() == "TRadiobutton" && rt->call({w, "cget", "-text"}).text() == text)
                return void(rt->call({w, "invoke"}));
        ADD_FAILURE() << "no segment " << text;
    }
    // A status other than 200 is recorded without stopping the test, and a reply without an id
    // gives 0, so a failed setup shows up again later as a row that never appears.
    std::int64_t posted(const std::string& path, const Json& body) {
        const auto r = server.post(path, body);
        EXPECT_EQ(r.status, 200) << path << " " << r.body;
        return r.json.value("id", std::int64_t{0});
    }
};

// All questions share one set of records, which works because each is declined: `head` is offered
// for soft deletion first and is still needed for the batch death registration near the end. If
// one question went through, later ones could fail as a consequence, so read the first failure
// first. Setup order matters too: the party member needs the id of the branch, and the award needs
// the id of the member.
TEST_F(DestroyingQuestionsTest, ReturnAnswersNoAndNothingGoes) {
    const auto hid = vamor::test::make_household(server, "DS1", "王建国");
    const auto head = vamor::test::make_member(server, hid, "王建国", "户主");
    const auto wife = vamor::test::make_member(server, hid, "李秀英", "配偶", "女");
    const auto binned = vamor::test::make_resident(server, nullptr, "张三", "在世", "2026-01-02 03:04:05");
    const auto group = vamor::test::make_group(server, "东山一组");
    const auto link = vamor::test::make_link(server, head, wife, "配偶");
    const auto notice = exec(server, "INSERT INTO notices(title, content, status, user_id) VALUES('征兵通知','本月报名',1,1)");
    const auto cadre = posted("/api/committee_members", {{"resident_id", head}, {"team_type", "committee"}, {"role_title", "村委会主任"}});
    const auto branch = posted("/api/party-branches", {{"name", "第一支部"}});
    const auto member = posted("/api/party_members", {{"resident_id", wife}, {"party_branch_id", branch}, {"party_status", "预备党员"}});
    posted("/api/party-awards", {{"party_member_id", member}, {"award_year", 2025}});
    const auto card = exec(server, "INSERT INTO head_onecards(head_name, status) VALUES('王建国','正常')");
    const auto merged = vamor::test::make_household(server, "DS2", "赵大");
    vamor::test::make_member(server, merged, "赵大", "户主");
    const std::string r = std::to_string(binned);
    const auto sql = [this](std::string query) { return std::function<Json()>([this, query] { return value(server, query); }); };
    // This PC's database file sealed, for the question that unseals it.
    page->hooks.sealing.enable("seal[1]$", false);
    const fs::path sealed = platform::sealed_database_file();

    // `kept` has to read something that 是 would really alter. Registering a death moves the
    // resident out of the household, so those entries count residents with a `household_id`, not
    // residents. The lambdas capture the test's locals by reference and so must run before it
    // returns; an ASSERT inside `ask` ends that lambda alone.
    const struct {
        std::string asked;  // "title|text"
        std::function<void()> ask;
        std::function<Json()> kept;  // what 是 would take or change
    } questions[] = {
        {"确认软删除|将 1 条居民移入回收站？\n可在「回收站」恢复。",
         [&] {
             // Soft deletion keeps the row and marks it, so only a count limited to `deleted_at IS
             // NULL` would drop; a plain COUNT(*) would stay the same even after 是.
             pick("residents", std::to_string(head));
             page->run_action(action::soft_delete_selected, "residents");
         },
         sql("SELECT COUNT(*) FROM residents WHERE deleted_at IS NULL")},
        {"确认软删除|将 1 条户籍户移入回收站？\n可在「回收站」恢复。",
         [&] {
             pick("households", std::to_string(hid));
             page->run_action(action::soft_delete_selected, "households");
         },
         sql("SELECT COUNT(*) FROM households WHERE deleted_at IS NULL")},
        {"危险操作|彻底删除 居民 张三（#" + r + "）后不可恢复，确认？",
         [&] {
             // Recycle bin rows are keyed by type and id, for example `resident-7` for id 7. This
             // resident was created already deleted, so the check counts all residents: the
             // filtered count leaves him out before and after.
             pick("recycle", "resident-" + r);
             invoke_button(on("recycle"), "彻底删除");
         },
         sql("SELECT COUNT(*) FROM residents")},
        {"确认|删除村民小组「东山一组」？\n（仍有户籍户挂靠时不可删）",
         [&] {
             pick("groups", std::to_string(group));
             page->run_action(action::delete_group_selected, "groups");
         },
         sql("SELECT COUNT(*) FROM village_groups")},
        {"确认|取消该亲属关联？（对方反向关联一并取消）", [&] { family_unlink(*page, link, head); },
         sql("SELECT COUNT(*) FROM resident_links")},
        {"确认|删除该通知？",
         [&] {
             pick("notices", std::to_string(notice));
             invoke_button(on("notices"), "删除");
         },
         sql("SELECT COUNT(*) FROM notices")},
        {"确认删除|确定删除村委成员「王建国」？",
         [&] {
             pick("committee_members", std::to_string(cadre));
             invoke_button(on("committee_members"), "删除");
         },
         sql("SELECT COUNT(*) FROM committee_members")},
        {"确认|删除党支部「第一支部」？",
         [&] {
             pick("party_members", std::to_string(branch));
             press_beside("party_members", 0, "删除");
         },
         sql("SELECT COUNT(*) FROM party_branches")},
        {"确认|删除「李秀英」的党员档案？",
         [&] {
             // The member's row is looked for only after its branch is selected in table 0 and the
             // segment matching its status, 预备党员, is pressed. Table 1 holds the members.
             pick("party_members", std::to_string(branch));
             press_segment("party_members", "预备党员");
             pick("party_members", std::to_string(member), 1);
             press_beside("party_members", 1, "删除");
         },
         sql("SELECT COUNT(*) FROM party_members")},
        {"确认|删除「李秀英」的优秀评选记录？",
         [&] {
             // The award's id was not kept, so the test waits for exactly one row and takes the
             // first child of the Treeview's root item, which Tk names with an empty string.
             ASSERT_TRUE(page->show_kind("party_members"));
             press_segment("party_members", "优秀评选");
             const std::string awards = of_class(on("party_members"), "Treeview").at(2);
             ASSERT_TRUE(pump_until([&] { return rows_of(awards).size() == 1; }));
             rt->call({awards, "selection", "set", rt->call({awards, "children", ""}).elements().at(0)});
             press_beside("party_members", 2, "删除");
         },
         sql("SELECT COUNT(*) FROM party_excellent_awards")},
        {"确认|删除一卡通「王建国」？",
         [&] {
             pick("head_card", std::to_string(card));
             invoke_button(on("head_card"), "删除");
         },
         sql("SELECT COUNT(*) FROM head_onecards")},
        {"确认合户|将 #" + std::to_string(merged) + "（DS2 / 赵大） 整户并入 #" + std::to_string(hid) +
             "，并写入关系绑定，原户入回收站。确定？",
         [&] {
             // The heading ② is waited for before 确认合户 is pressed, as it shows that the search has
             // found DS2 and the relation step is there. Declining leaves the wizard open, so it
             // is closed here.
             const auto wizard = merge_household_dialog(*page, hid);
             wizard->search->set("DS2");
             search_merge_candidates(*page, wizard);
             ASSERT_TRUE(wait_text(wizard->shell.window.path(), "② 并入人员关系绑定（相对合户后户主）"));
             invoke_button(wizard->shell.window.path(), "确认合户");
             wizard->shell.close();
         },
         sql("SELECT COUNT(*) FROM households WHERE deleted_at IS NULL")},
        {"确认|确认登记 #" + std::to_string(wife) + " 李秀英 去世？\n\n登记后将移出户籍户，进入已故人员库。",
         [&] { invoke_button(decease_resident_dialog(*page, wife, "李秀英").shell.window.path(), "确认登记"); },
         sql("SELECT COUNT(*) FROM residents WHERE household_id IS NOT NULL")},
        {"确认|确认批量登记 1 人去世？",
         [&] { invoke_button(batch_decease_dialog(*page, {head}).shell.window.path(), "确认登记"); },
         sql("SELECT COUNT(*) FROM residents WHERE household_id IS NOT NULL")},
        {"确认|轮换 JWT 后，所有人需要重新登录。继续？",
         [&] {
             // Rotation replaces a value and removes no row, so the secret itself is compared and
             // not a count.
             ASSERT_TRUE(page->show_kind("security"));
             invoke_button(on("security"), "轮换JWT密钥");
         },
         sql("SELECT v FROM app_settings WHERE k='jwt_secret'")},
        {"确认|关闭后库文件将以明文存放，确定？",
         [&] {
             // The passphrase typed into the third field is the one sealing was enabled with
             // above. The check is on disk: the sealed file must still exist.
             ASSERT_TRUE(page->show_kind("security"));
             invoke_button(on("security"), "数据库加密");
             const std::string w = dialog("数据库加密");
             type_into(w, {"", "", "seal[1]$"});
             invoke_button(w, "关闭加密");
         },
         [&] { return Json(fs::exists(sealed)); }},
    };
    // `before` is read just ahead of each question, so rows from the fixture or earlier entries do
    // not matter. The EXPECTs let the remaining questions run after one fails.
    for (const auto& q : questions) {
        const Json before = q.kept();
        EXPECT_TRUE(return_says_no(q.asked, q.ask));
        settle();
        EXPECT_EQ(q.kept(), before) << q.asked;
    }
    // The forms whose question was declined stay open; they go with the sealing of this PC.
    for (const char* title : {"去世登记", "批量去世登记", "数据库加密"})
        for (const auto& w : windows_titled(title)) rt->call({"destroy", w});
    // Sealing was enabled with this same passphrase, and is undone here so that it does not carry
    // over past this test.
    page->hooks.sealing.disable("seal[1]$");
}

}  // namespace
}  // namespace vamor::client::tk::test
