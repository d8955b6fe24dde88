// The village affairs pages on a real main page over the real service (through a relay that can
// slow down or fail answers): finding a figure by its card and label, clicking it as a clerk does,
// and waiting for the list it opens.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/list_page/list_page.hpp"
#include "client/pages/village_affairs/workbench_page.hpp"
#include "gui/households_residents/register_gui_fixture.hpp"
#include "gui/village_affairs/test_relay.hpp"
#include "support/register_helpers.hpp"


namespace vamor::client::tk::test {

using vamor::test::exec;
using vamor::test::years_ago;

class VillageGuiTest : public RegisterGuiTest {
protected:
    void SetUp() override {
        RegisterGuiTest::SetUp();
        relay = std::make_unique<TestRelay>(server.port());
        api().set_base(relay->url());
    }
    void TearDown() override {
        RegisterGuiTest::TearDown();
        relay.reset();
    }
    // A new main page as `as`, through the relay, with its workbench painted once. The page
    // before goes with its widgets, so that the new one has the whole window.
    void sign_in(vamor::test::As as = vamor::test::As::staff) {
        if (page) page->widget().destroy();
        open_page(as);
        ASSERT_TRUE(pump_until([&] { return wb() && wb()->painted >= 1; }));
        settle();  // laid out: texts are cut to the widths they are given
    }
    std::shared_ptr<const WorkbenchState> wb() { return workbench_state(*page); }
    // Back on the workbench, once its load has painted again.
    void back_to_workbench() {
        const auto before = wb()->painted;
        page->show_kind("workbench");
        ASSERT_TRUE(pump_until([&] { return wb()->painted > before; }));
    }

    std::string text_of(const std::string& w) { return rt->call({w, "cget", "-text"}).text(); }
    // The first label or button below `under` showing `text`; empty when none.
    std::string find_text(const std::string& under, const std::string& text) {
        for (const auto& w : descendants(*rt, under)) {
            const std::string cls = rt->call({"winfo", "class", w}).text();
            if ((cls == "Label" || cls == "Button") && text_of(w) == text) return w;
        }
        return {};
    }
    // A left click on `w` as the pointer gives it, once what was painted last is on the screen.
    void click(const std::string& w) {
        settle();
        rt->call({"event", "generate", w, "<Button-1>", "-x", 2, "-y", 2});
        settle();
    }
    // The card of the workbench titled `title`.
    std::string wb_card(const std::string& title) {
        for (const auto& card : rt->call({"winfo", "children", wb()->groups.path()}).elements())
            if (!find_text(card.text(), title).empty()) return card.text();
        return {};
    }
    // The figure label of entry `label` in card `title` (the row's other label).
    std::string wb_figure(const std::string& title, const std::string& label) {
        const std::string card = wb_card(title);
        if (card.empty()) return {};
        const std::string name = find_text(card, label);
        if (name.empty()) return {};
        const std::string row = rt->call({"winfo", "parent", name}).text();
        for (const auto& w : rt->call({"winfo", "children", row}).elements())
            if (w.text() != name) return w.text();
        return {};
    }
    // Waits until list `kind` shows the load started last, which started after `before`.
    bool list_settled(const std::string& kind, std::uint64_t before) {
        return pump_until([&] {
            const auto it = page->list_pages.find(kind);
            return it != page->list_pages.end() && it->second.load_seq >= before + 2 &&
                   it->second.shown_seq == it->second.load_seq && !it->second.tree.filling();
        });
    }
    std::uint64_t load_seq(const std::string& kind) {
        const auto it = page->list_pages.find(kind);
        return it == page->list_pages.end() ? 0 : it->second.load_seq;
    }
    // Clicks `w` (which drills down into list `kind`) and gives the list's total once loaded.
    std::int64_t drill_total(const std::string& w, const std::string& kind) {
        const std::uint64_t before = load_seq(kind);
        click(w);
        EXPECT_TRUE(list_settled(kind, before)) << kind << " (now on " << page->current_kind << ")";
        return page->list_pages.at(kind).total;
    }
    // Waits `ms` on the event loop (for something that must not happen).
    void idle(int ms) {
        bool done = false;
        rt->ui().after(ms, [&] { done = true; });
        pump_until([&] { return done; });
    }


    // ---- A village with something behind every figure ----
    std::int64_t household(const std::string& no, const std::string& head, int vacant = 0, int separated = 0) {
        return exec(server, "INSERT INTO households(household_no, head_name, is_vacant, is_separated) VALUES(%s,%s,%s,%s)",
                    {no, head, vacant, separated});
    }
    std::int64_t person(std::int64_t hh, const std::string& name, const std::string& relation, const std::string& gender,
                        int age, const std::string& life = "在世", const Json& death = nullptr) {
        return exec(server,
                    "INSERT INTO residents(household_id, name, relation, gender, birth_date, life_status, death_date)"
                    " VALUES(%s,%s,%s,%s,%s,%s,%s)",
                    {hh, name, relation, gender, years_ago(age, -30), life, death});
    }
    // A village with something behind every card.
    void seed_village() {
        exec(server, "INSERT INTO village_groups(name, leader_name, sort_order) VALUES('一组','张组长',1), ('二组','',2)");
        exec(server, "INSERT INTO houses(building, address) VALUES('1栋','幸福路1号'), ('2栋','幸福路2号')");
        const auto a = household("A01", "王大");
        const auto b = household("A02", "李二", 1);
        const auto c = household("A03", "赵三", 0, 1);
        household("A04", "钱四", 1);
        const auto w1 = person(a, "王大", "户主", "男", 72);
        person(a, "王妻", "配偶", "女", 69);
        person(a, "王孙", "孙子", "男", 8);
        person(b, "李二", "户主", "男", 45);
        person(b, "李女", "女儿", "女", 19);
        const auto old = person(c, "赵三", "户主", "女", 91);
        person(c, "赵子", "儿子", "男", 61);
        person(a, "王父", "父亲", "男", 95, "去世", years_ago(0));
        person(b, "李母", "母亲", "女", 88, "去世", years_ago(2));
        exec(server, "INSERT INTO veterans(resident_id, name, service_status) VALUES(%s,'王大','退役军人'), (NULL,'外村兵','现役军人')",
             {w1});
        exec(server, "INSERT INTO disabled_persons(resident_id, name) VALUES(%s,'赵三')", {old});
        exec(server, "INSERT INTO dibao_households(household_id, head_name) VALUES(%s,'李二')", {b});
        exec(server, "INSERT INTO tekun_households(household_id, head_name) VALUES(%s,'赵三')", {c});
        exec(server, "INSERT INTO visit_records(household_id, visit_date, visit_type) VALUES(%s,%s,'走访')", {a, years_ago(0)});
        exec(server, "INSERT INTO disputes(title, status) VALUES('宅基地','待处理'), ('噪音','已办结')");
        ASSERT_EQ(server.post("/api/committee_members", {{"resident_id", w1}, {"role_title", "书记"}}).status, 200);
        ASSERT_EQ(server.post("/api/committee_members", {{"name", "驻村甲"}, {"team_type", "stationed"}}).status, 200);
        const auto branch = server.post("/api/party-branches", {{"name", "第一支部"}});
        ASSERT_EQ(branch.status, 200) << branch.body;
        branch_id = branch.json["id"].get<std::int64_t>();
        exec(server, "INSERT INTO party_members(name, party_branch_id, party_status) VALUES('党员甲',%s,'正式党员'), ('党员乙',%s,'预备党员')",
             {branch_id, branch_id});
        exec(server, "INSERT INTO notices(title, content, is_pinned, status, user_id) VALUES(%s,'',1,1,1), ('草稿通知','x',0,0,1)",
             {"停水 [exit] {$x} \"引号\""});
    }
    std::int64_t branch_id = 0;

    std::unique_ptr<TestRelay> relay;
};

}  // namespace vamor::client::tk::test
