// The change-head, split and merge wizards on a real main page over the real service: each end to
// end with what the service stored afterwards (members, relations, links), a late preview for an
// earlier choice ignored, the refusals a clerk meets on the way, and the confirmation waiting for
// a held-back service while the window goes on answering.
#include "client/pages/households_residents/household_wizards.hpp"
#include "gui/households_residents/register_gui_fixture.hpp"
#include "gui/screens/screen_shot.hpp"
#include "gui/village_affairs/test_relay.hpp"

namespace vamor::client::tk::test {
namespace {

using vamor::test::exec;
using vamor::test::household_of;
using vamor::test::make_household;
using vamor::test::make_link;
using vamor::test::make_member;
using vamor::test::relation_of;
using vamor::test::value;

class HouseholdWizardsTest : public RegisterGuiTest {
protected:
    // DS001: 王建国 (head), 李秀英 his wife, 王小明 their son and 张丽 the son's wife, linked as such.
    void seed_family() {
        hid = make_household(server, "DS001", "王建国");
        head = make_member(server, hid, "王建国", "户主", "男");
        wife = make_member(server, hid, "李秀英", "配偶", "女");
        son = make_member(server, hid, "王小明", "子", "男");
        daughter_in_law = make_member(server, hid, "张丽", "儿媳", "女");
        for (const auto& [from, to, rel, back] : {std::tuple{head, wife, "妻", "夫"}, std::tuple{head, son, "子", "父"},
                                                  std::tuple{son, daughter_in_law, "妻", "夫"}}) {
            make_link(server, from, to, rel, hid);
            make_link(server, to, from, back, hid);
        }
    }
    std::string label(std::int64_t id, const std::string& name, const std::string& relation) {
        return "#" + std::to_string(id) + " " + name + "（" + relation + "）";
    }
    // A split of 王小明 with his wife, ready to confirm.
    std::shared_ptr<SplitWizard> split_ready(bool refresh = false) {
        const auto w = split_household_dialog(*page, hid, std::nullopt, refresh);
        EXPECT_TRUE(wait_text(w->shell.window.path(), "李秀英（配偶）\u3000·新户主"));
        pick(*w->head, label(son, "王小明", "子"));
        EXPECT_TRUE(wait_text(w->shell.window.path(), "王小明（子）\u3000·新户主"));
        return w;
    }
    std::string server_url() { return "http://127.0.0.1:" + std::to_string(server.port()); }
    std::string household_path(const std::string& what) { return "/api/households/" + std::to_string(hid) + "/" + what; }
    // Escape pressed where the keyboard is in `w`.
    void press_escape(const std::string& w) {
        rt->call({"focus", "-force", rt->call({"focus", "-lastfor", w})});
        rt->call({"event", "generate", rt->call({"focus"}), "<KeyPress>", "-keysym", "Escape"});
    }
    std::int64_t hid = 0, head = 0, wife = 0, son = 0, daughter_in_law = 0;
};

TEST_F(HouseholdWizardsTest, ChangeHeadRecalculatesFromLinksWithTheClerksCorrection) {
    seed_family();
    const auto w = change_head_dialog(*page, hid);  // members come from the dossier
    const std::string win = w->shell.window.path();
    // The first living member who is not the head is offered first.
    ASSERT_TRUE(wait_text(win, "李秀英\u3000原:配偶\u3000[新户主]"));
    EXPECT_EQ(w->head->value(), label(wife, "李秀英", "配偶"));

    pick(*w->head, label(son, "王小明", "子"));
    ASSERT_TRUE(wait_text(win, "王小明\u3000原:子\u3000[新户主]"));
    EXPECT_TRUE(has_text(win, "关系预览：有绑定可推算 2 人，待确认 1 人（可改）"));
    EXPECT_TRUE(has_text(win, "李秀英\u3000原:配偶\u3000[待确认]"));
    EXPECT_EQ(w->entries.at(head).value(), "父");
    EXPECT_EQ(w->entries.at(daughter_in_law).value(), "妻");

    // A late answer for the earlier choice is dropped: the plan of 王小明 stays and is what is sent.
    const Json stale = server.get("/api/households/" + std::to_string(hid) + "/change-head-preview?new_head_id=" +
                                  std::to_string(wife)).json;
    show_change_head_preview(*page, w, w->seq, stale);
    show_change_head_preview(*page, w, w->seq - 1, w->plan);
    EXPECT_TRUE(has_text(win, "王小明\u3000原:子\u3000[新户主]"));
    EXPECT_FALSE(has_text(win, "李秀英\u3000原:配偶\u3000[新户主]"));

    w->entries.at(wife).set("母");
    w->entries.at(head).set("");  // an emptied entry leaves the member to the service's plan
    w->remark->set("老户主年迈");
    settle();
    shoot_screen(*rt, "wizard_change_head.png");
    invoke_button(win, "确认变更");
    ASSERT_TRUE(box_shown("完成|户主已变更为：王小明\n已更新关系 4 人"));
    EXPECT_TRUE(gone(win));
    const struct {
        std::int64_t id;
        const char* relation;
    } expected[] = {{son, "户主"}, {head, "父"}, {wife, "母"}, {daughter_in_law, "妻"}};
    for (const auto& e : expected) EXPECT_EQ(relation_of(server, e.id), e.relation) << e.id;
    EXPECT_EQ(value(server, "SELECT head_name FROM households WHERE id=%s", {hid}), "王小明");
    EXPECT_EQ(value(server, "SELECT detail FROM change_logs WHERE action='head_change' AND entity_id=%s", {hid}), "老户主年迈");
    EXPECT_TRUE(screenshots_written());
}

TEST_F(HouseholdWizardsTest, ChangeHeadRefusesWithoutAChoiceAndWithoutLivingMembers) {
    seed_family();
    const auto w = change_head_dialog(*page, hid, server.get("/api/households/" + std::to_string(hid) + "/dossier").json["members"]);
    const std::string win = w->shell.window.path();
    ASSERT_TRUE(wait_text(win, "李秀英\u3000原:配偶\u3000[新户主]"));
    pick(*w->head, "王小");  // typed text that is no member: no preview, no change
    invoke_button(win, "确认变更");
    EXPECT_TRUE(box_shown("失败|请选择新户主"));
    EXPECT_EQ(relation_of(server, head), "户主");
    w->shell.close();

    const auto empty = make_household(server, "DS009", "");
    make_member(server, empty, "王故", "户主", "男", "去世");
    const auto none = change_head_dialog(*page, empty);
    EXPECT_TRUE(wait_text(none->shell.window.path(), "本户无在世成员，无法变更户主"));
}

TEST_F(HouseholdWizardsTest, SplitMovesTheTickedMembersAndTheirLinks) {
    seed_family();
    answers["打开新户"] = "no";
    const auto w = split_household_dialog(*page, hid, std::nullopt, true);
    const std::string win = w->shell.window.path();
    ASSERT_TRUE(wait_text(win, "李秀英（配偶）\u3000·新户主"));
    pick(*w->head, label(son, "王小明", "子"));
    ASSERT_TRUE(wait_text(win, "王小明（子）\u3000·新户主"));
    EXPECT_TRUE(has_text(win, "张丽（儿媳）\u3000·配偶"));
    // The number suggested for the first choice stays until the clerk clears it.
    EXPECT_EQ(w->number->value(), "DS001-李秀英");
    w->number->set("");
    pick(*w->head, label(son, "王小明", "子"));
    ASSERT_TRUE(pump_until([&] { return w->number->value() == "DS001-王小明"; }));

    std::map<std::int64_t, bool> ticked;
    for (const auto& [id, tick] : w->ticks) ticked[id] = tick.checked();
    EXPECT_EQ(ticked, (std::map<std::int64_t, bool>{{head, false}, {wife, false}, {son, true}, {daughter_in_law, true}}));

    for (const auto& [id, tick] : w->ticks) tick.set(true);
    invoke_button(win, "确认分户");
    EXPECT_TRUE(box_shown("失败|请至少留一人在原户"));
    for (const auto& [id, tick] : w->ticks) tick.set(id == daughter_in_law);  // the head goes unticked
    settle();
    shoot_screen(*rt, "wizard_split.png");
    invoke_button(win, "确认分户");
    ASSERT_TRUE(box_shown("确认分户|将带走 2 人建立新户，原户保留其余成员。确定？"));
    EXPECT_TRUE(box_shown("打开新户|是否打开新户一户一档？"));  // after the report
    const Json new_hid = household_of(server, son);
    ASSERT_NE(new_hid, hid);
    EXPECT_TRUE(box_shown("完成|已分户\n新户 #" + new_hid.dump() + "\u3000户号 DS001-王小明\n户主：王小明"));
    EXPECT_EQ(household_of(server, daughter_in_law), new_hid);
    EXPECT_EQ(relation_of(server, son), "户主");
    EXPECT_EQ(relation_of(server, daughter_in_law), "妻");
    EXPECT_EQ(household_of(server, wife), hid);
    EXPECT_EQ(value(server, "SELECT relation FROM resident_links WHERE resident_id=%s AND related_id=%s", {son, daughter_in_law}),
              "妻");
    // Opened with refresh: the old household's dossier comes again.
    EXPECT_TRUE(pump_until([&] { return !window_titled("一户一档").empty(); }));
    EXPECT_TRUE(screenshots_written());
}

TEST_F(HouseholdWizardsTest, SplitNeedsTwoLivingMembers) {
    const auto alone = make_household(server, "DS002", "孤老");
    make_member(server, alone, "孤老", "户主", "男");
    make_member(server, alone, "孤老之妻", "配偶", "女", "去世");
    const auto w = split_household_dialog(*page, alone);
    EXPECT_TRUE(wait_text(w->shell.window.path(), "本户在世成员不足 2 人，无法分户"));
}

// A confirmation waits for the service on a worker: while it is held back the window goes on
// answering (a timer runs), the button reads 保存中… and takes no second click, and neither Escape
// nor the close button closes the wizard; a refusal then shows as the wizard's own failure over
// it, and the wizard stays to be corrected and closes again as before.
TEST_F(HouseholdWizardsTest, AConfirmationWaitsOnAWorkerAndARefusalNamesTheWizard) {
    seed_family();
    const auto from = make_household(server, "DS002", "赵大");
    make_member(server, from, "赵大", "户主", "男");
    const struct {
        const char* name;
        std::function<std::pair<std::string, tk::Widget>()> open;  // the wizard ready to confirm, and its button
        std::string path;
        std::string button;
        std::string failure;
        std::string shot;
    } wizards[] = {
        {"户主变更",
         [&] {
             const auto w = change_head_dialog(*page, hid);
             EXPECT_TRUE(wait_text(w->shell.window.path(), "李秀英\u3000原:配偶\u3000[新户主]"));
             return std::pair{w->shell.window.path(), w->confirm};
         },
         household_path("change-head-recalc"), "确认变更", "户主变更失败：", "wizard_change_head_saving.png"},
        {"分户",
         [&] {
             const auto w = split_ready();
             return std::pair{w->shell.window.path(), w->confirm};
         },
         household_path("split"), "确认分户", "分户失败：", "wizard_split_saving.png"},
        {"合户",
         [&] {
             const auto w = merge_household_dialog(*page, hid);
             w->search->set("赵大");
             search_merge_candidates(*page, w);
             EXPECT_TRUE(wait_text(w->shell.window.path(), "② 并入人员关系绑定（相对合户后户主）"));
             return std::pair{w->shell.window.path(), w->confirm};
         },
         household_path("merge"), "确认合户", "合户失败：", "wizard_merge_saving.png"},
    };
    for (const auto& c : wizards) {
        const auto [win, confirm] = c.open();
        TestRelay relay(server.port());
        api().set_base(relay.url());
        relay.hold(c.path, 0);
        invoke_button(win, c.button);
        ASSERT_TRUE(pump_until([&] { return relay.count(c.path) == 1; })) << c.name;
        EXPECT_EQ(confirm.cget("-text"), "保存中…") << c.name;
        EXPECT_EQ(confirm.cget("-state"), "disabled") << c.name;
        bool ticked = false;
        rt->ui().after(1, [&] { ticked = true; });
        EXPECT_TRUE(pump_until([&] { return ticked; })) << c.name;
        shoot_screen(*rt, c.shot);
        press_escape(win);
        rt->call({"uplevel", "#0", rt->call({"wm", "protocol", win, "WM_DELETE_WINDOW"})});
        rt->call({confirm.path(), "invoke"});
        settle();
        EXPECT_FALSE(gone(win)) << c.name;

        relay.fail(c.path, 409, "本户信息已有变动，请刷新后重试");
        relay.release(c.path);
        EXPECT_TRUE(box_shown("失败|" + c.failure + "本户信息已有变动，请刷新后重试")) << c.name;
        EXPECT_FALSE(gone(win)) << c.name;
        EXPECT_EQ(confirm.cget("-text"), c.button) << c.name;
        EXPECT_EQ(relay.count(c.path), 1) << c.name;
        press_escape(win);
        EXPECT_TRUE(pump_until([&] { return gone(win); })) << c.name;
        api().set_base(server_url());
    }
    EXPECT_EQ(relation_of(server, head), "户主");
    EXPECT_EQ(household_of(server, son), hid);
    EXPECT_TRUE(screenshots_written());
}

// A split whose window went while the service worked is still reported and the list reloads, but
// nothing opens for the window gone: neither the dossier nor the question about the new household.
TEST_F(HouseholdWizardsTest, ASplitAnsweredAfterItsWindowWentIsReportedAndOpensNothing) {
    seed_family();
    page->show_kind("households");
    const auto w = split_ready(true);
    const std::string win = w->shell.window.path();
    TestRelay relay(server.port());
    api().set_base(relay.url());
    const std::string split = household_path("split");
    relay.hold(split, 0);
    invoke_button(win, "确认分户");
    ASSERT_TRUE(pump_until([&] { return relay.count(split) == 1; }));
    rt->call({"destroy", win});
    const int reloads = relay.count("/api/households");
    relay.release(split);
    // The rest of the answer runs once the report is answered.
    ASSERT_TRUE(pump_until([&] { return !boxes.empty() && boxes.back().starts_with("完成|"); }));
    const Json new_hid = household_of(server, son);
    EXPECT_EQ(boxes.back(), "完成|已分户\n新户 #" + new_hid.dump() + "\u3000户号 DS001-李秀英\n户主：王小明");
    EXPECT_TRUE(pump_until([&] { return relay.count("/api/households") > reloads; }));
    EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(), [](const std::string& b) { return b.starts_with("打开新户|"); }), 0);
    EXPECT_TRUE(windows_titled("一户一档").empty());
    api().set_base(server_url());
}

TEST_F(HouseholdWizardsTest, MergeBindsEveryIncomingMemberToTheHead) {
    seed_family();
    const auto from = make_household(server, "DS002", "赵大");
    const auto zhao = make_member(server, from, "赵大", "户主", "男");
    const auto zhao_son = make_member(server, from, "赵小", "子", "男");
    const auto zhao_dead = make_member(server, from, "赵老", "父", "男", "去世");
    for (const auto h : {hid, from})
        exec(server, "INSERT INTO dibao_households(household_id, head_name, category) VALUES(%s, 'x', 'A类')", {h});

    const auto w = merge_household_dialog(*page, hid);
    const std::string win = w->shell.window.path();
    // The cursor starts in the search field, not in the drop-down of households found.
    ASSERT_TRUE(pump_until([&] { return rt->call({"focus"}).text() == w->search->widget().path(); }))
        << "the cursor is in " << rt->call({"focus"}).text();
    invoke_button(win, "确认合户");
    EXPECT_TRUE(box_shown("失败|请先搜索并选择并入户"));
    // Only the kept household matches: nothing to pick.
    w->search->set("DS001");
    search_merge_candidates(*page, w);
    ASSERT_TRUE(pump_until([&] { return w->pick->value() == "无匹配户籍"; }));

    w->search->set("赵大");
    rt->call({"focus", "-force", w->search->widget().path()});
    settle();
    rt->call({"event", "generate", w->search->widget().path(), "<Return>", "-when", "now"});
    ASSERT_TRUE(wait_text(win, "② 并入人员关系绑定（相对合户后户主）"));
    EXPECT_TRUE(has_text(win, "保留：#" + std::to_string(hid) + " DS001\u3000户主 王建国\u3000在世 4 人"));
    EXPECT_TRUE(has_text(win, "并入：#" + std::to_string(from) + " DS002\u3000户主 赵大\u3000在世 2 人"));
    EXPECT_TRUE(has_text(win, "· 双方均有低保档案，合户后并入户低保不自动迁移"));
    ASSERT_EQ(w->bindings.size(), 2u);  // the deceased are moved, not bound
    EXPECT_EQ(w->bindings[0].second.value(), "家属");
    EXPECT_EQ(w->bindings[1].second.value(), "子");

    // A late preview of another household is not the one in force.
    show_merge_preview(*page, w, w->seq, Json{{"from_household", {{"id", hid}}}});
    EXPECT_EQ(w->preview["from_household"]["id"], from);

    w->bindings[1].second.set("孙子");
    settle();
    shoot_screen(*rt, "wizard_merge.png");
    invoke_button(win, "确认合户");
    ASSERT_TRUE(box_shown("确认合户|将 #" + std::to_string(from) + "（DS002 / 赵大） 整户并入 #" + std::to_string(hid) +
                          "，并写入关系绑定，原户入回收站。确定？"));
    ASSERT_TRUE(pump_until([&] { return !boxes.empty() && boxes.back().rfind("完成|", 0) == 0; }));
    const std::string done = boxes.back();
    EXPECT_EQ(done.rfind("完成|已合户\n迁入 3 人\u3000户主：王建国\n关系绑定 2 人\u3000亲属链接 ", 0), 0u) << done;
    EXPECT_NE(done.find("并入户已入回收站\n保留户已有低保档案，并入户低保未迁移（仍挂在原户号上）"), std::string::npos) << done;
    for (const auto id : {zhao, zhao_son, zhao_dead}) EXPECT_EQ(household_of(server, id), hid) << id;
    EXPECT_EQ(relation_of(server, zhao), "家属");
    EXPECT_EQ(relation_of(server, zhao_son), "孙子");
    EXPECT_EQ(value(server, "SELECT relation FROM resident_links WHERE resident_id=%s AND related_id=%s", {head, zhao_son}),
              "孙子");
    EXPECT_FALSE(value(server, "SELECT deleted_at FROM households WHERE id=%s", {from}).is_null());
    EXPECT_TRUE(screenshots_written());
}

TEST_F(HouseholdWizardsTest, MergeWithoutLivingIncomingMembersAsksBeforeMerging) {
    seed_family();
    const auto from = make_household(server, "DS003", "钱故");
    const auto dead = make_member(server, from, "钱故", "户主", "男", "去世");
    const auto w = merge_household_dialog(*page, hid);
    const std::string win = w->shell.window.path();
    w->search->set("DS003");
    search_merge_candidates(*page, w);
    ASSERT_TRUE(wait_text(win, "并入户无在世成员可绑定"));
    answers["未绑定关系"] = "no";
    invoke_button(win, "确认合户");
    EXPECT_TRUE(box_shown("未绑定关系|尚未为并入人员指定与户主关系，仍要继续合户吗？"));
    EXPECT_EQ(household_of(server, dead), from);
    answers.erase("未绑定关系");
    // The typed head choice that is none of the labels keeps the kept household's head.
    w->head->set("随便");
    invoke_button(win, "确认合户");
    ASSERT_TRUE(pump_until([&] { return !boxes.empty() && boxes.back().rfind("完成|已合户\n迁入 1 人\u3000户主：王建国", 0) == 0; }));
    EXPECT_EQ(household_of(server, dead), hid);
}

}  // namespace
}  // namespace vamor::client::tk::test
