// The questions whose 是 deletes, clears or overwrites, on a real main page over the real service:
// the Return key a clerk presses on each answers 否, and what it would have taken stays.
#include <functional>

#include "client/pages/households_residents/family_link_dialogs.hpp"
#include "client/pages/households_residents/household_wizards.hpp"
#include "client/shell/action_names.hpp"
#include "gui/admin/admin_gui_fixture.hpp"
#include "support/register_helpers.hpp"

namespace vamor::client::tk::test {
namespace {

using vamor::test::value;

class DestroyingQuestionsTest : public AdminGuiTest {
protected:
    std::string on(const std::string& kind) { return page->pages.at(kind).path(); }
    // Shows page `kind` and selects the row `item` of its table `view` (its first by default)
    // once the row is there.
    void pick(const std::string& kind, const std::string& item, std::size_t view = 0) {
        ASSERT_TRUE(page->show_kind(kind));
        const std::string table = of_class(on(kind), "Treeview").at(view);
        ASSERT_TRUE(pump_until([&] { return rt->call({table, "exists", item}).text() == "1"; })) << kind << " " << item;
        rt->call({table, "selection", "set", item});
        settle();
    }
    // The button `text` of the panel holding the `view`-th table of page `kind`.
    void press_beside(const std::string& kind, std::size_t view, const std::string& text) {
        const std::string table = of_class(on(kind), "Treeview").at(view);
        invoke_button(rt->call({"winfo", "parent", rt->call({"winfo", "parent", table}).text()}).text(), text);
    }
    void press_segment(const std::string& kind, const std::string& text) {
        for (const auto& w : descendants(*rt, on(kind)))
            if (rt->call({"winfo", "class", w}).text() == "TRadiobutton" && rt->call({w, "cget", "-text"}).text() == text)
                return void(rt->call({w, "invoke"}));
        ADD_FAILURE() << "no segment " << text;
    }
    std::int64_t posted(const std::string& path, const Json& body) {
        const auto r = server.post(path, body);
        EXPECT_EQ(r.status, 200) << path << " " << r.body;
        return r.json.value("id", std::int64_t{0});
    }
};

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

    const struct {
        std::string asked;  // "title|text"
        std::function<void()> ask;
        std::string kept;  // counts what 是 would take
    } questions[] = {
        {"确认软删除|将 1 条居民移入回收站？\n可在「回收站」恢复。",
         [&] {
             pick("residents", std::to_string(head));
             page->run_action(action::soft_delete_selected, "residents");
         },
         "SELECT COUNT(*) FROM residents WHERE deleted_at IS NULL"},
        {"确认软删除|将 1 条户籍户移入回收站？\n可在「回收站」恢复。",
         [&] {
             pick("households", std::to_string(hid));
             page->run_action(action::soft_delete_selected, "households");
         },
         "SELECT COUNT(*) FROM households WHERE deleted_at IS NULL"},
        {"危险操作|彻底删除 居民 张三（#" + r + "）后不可恢复，确认？",
         [&] {
             pick("recycle", "resident-" + r);
             invoke_button(on("recycle"), "彻底删除");
         },
         "SELECT COUNT(*) FROM residents"},
        {"确认|删除村民小组「东山一组」？\n（仍有户籍户挂靠时不可删）",
         [&] {
             pick("groups", std::to_string(group));
             page->run_action(action::delete_group_selected, "groups");
         },
         "SELECT COUNT(*) FROM village_groups"},
        {"确认|取消该亲属关联？（对方反向关联一并取消）", [&] { family_unlink(*page, link, head); },
         "SELECT COUNT(*) FROM resident_links"},
        {"确认|删除该通知？",
         [&] {
             pick("notices", std::to_string(notice));
             invoke_button(on("notices"), "删除");
         },
         "SELECT COUNT(*) FROM notices"},
        {"确认删除|确定删除村委成员「王建国」？",
         [&] {
             pick("committee_members", std::to_string(cadre));
             invoke_button(on("committee_members"), "删除");
         },
         "SELECT COUNT(*) FROM committee_members"},
        {"确认|删除党支部「第一支部」？",
         [&] {
             pick("party_members", std::to_string(branch));
             press_beside("party_members", 0, "删除");
         },
         "SELECT COUNT(*) FROM party_branches"},
        {"确认|删除「李秀英」的党员档案？",
         [&] {
             pick("party_members", std::to_string(branch));
             press_segment("party_members", "预备党员");
             pick("party_members", std::to_string(member), 1);
             press_beside("party_members", 1, "删除");
         },
         "SELECT COUNT(*) FROM party_members"},
        {"确认|删除「李秀英」的优秀评选记录？",
         [&] {
             ASSERT_TRUE(page->show_kind("party_members"));
             press_segment("party_members", "优秀评选");
             const std::string awards = of_class(on("party_members"), "Treeview").at(2);
             ASSERT_TRUE(pump_until([&] { return rows_of(awards).size() == 1; }));
             rt->call({awards, "selection", "set", rt->call({awards, "children", ""}).elements().at(0)});
             press_beside("party_members", 2, "删除");
         },
         "SELECT COUNT(*) FROM party_excellent_awards"},
        {"确认|删除一卡通「王建国」？",
         [&] {
             pick("head_card", std::to_string(card));
             invoke_button(on("head_card"), "删除");
         },
         "SELECT COUNT(*) FROM head_onecards"},
        {"确认合户|将 #" + std::to_string(merged) + "（DS2 / 赵大） 整户并入 #" + std::to_string(hid) +
             "，并写入关系绑定，原户入回收站。确定？",
         [&] {
             const auto wizard = merge_household_dialog(*page, hid);
             wizard->search->set("DS2");
             search_merge_candidates(*page, wizard);
             ASSERT_TRUE(wait_text(wizard->shell.window.path(), "② 并入人员关系绑定（相对合户后户主）"));
             invoke_button(wizard->shell.window.path(), "确认合户");
             wizard->shell.close();
         },
         "SELECT COUNT(*) FROM households WHERE deleted_at IS NULL"},
    };
    for (const auto& q : questions) {
        const Json before = value(server, q.kept);
        EXPECT_TRUE(return_says_no(q.asked, q.ask));
        settle();
        EXPECT_EQ(value(server, q.kept), before) << q.asked;
    }
}

}  // namespace
}  // namespace vamor::client::tk::test
