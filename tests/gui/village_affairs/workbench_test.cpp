// The workbench on a real main page over the real service: the empty home page, a populated one
// whose every figure opens its list with the service's count, the special-care tile, the to-do
// centre with more than 30 to-dos, the wheel over the to-do list and the page, the notice box,
// late and failing answers.
#include <algorithm>

#include "client/pages/village_affairs/workbench_rules.hpp"
#include "gui/village_affairs/village_gui_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

using vamor::test::As;
using vamor::test::exec;
using vamor::test::years_ago;

using WorkbenchTest = VillageGuiTest;

TEST_F(WorkbenchTest, TheEmptyHomePage) {
    sign_in();
    const std::string groups = wb()->groups.path();
    EXPECT_EQ(text_of(wb_figure("户籍人口", "在世居民")), "0");
    EXPECT_EQ(text_of(wb_figure("党建", "正式党员")), "0");
    EXPECT_FALSE(find_text(wb()->todos.path(), "暂无待办").empty());
    EXPECT_FALSE(find_text(wb()->todos.path(), "待办中心（0）").empty());
    EXPECT_FALSE(find_text(wb()->notices.path(), "暂无通知").empty());
    EXPECT_FALSE(find_text(wb()->roster_hosts.at("committee").path(), "暂无").empty());
    EXPECT_FALSE(find_text(wb()->roster_hosts.at("group_leaders").path(), kNoLeadersText).empty());
    EXPECT_EQ(rt->call({"grid", "columnconfigure", wb()->roster_grid.path(), 8, "-weight"}).text(), "5");
    // A village without a name of its own is named by its display title.
    EXPECT_EQ(text_of(wb()->intro_body.path()),
              "暂无「" + server.get("/api/org").json["display_title"].get<std::string>() + "」的村情介绍。管理员可在「系统管理 → 村名设置」中填写。");
    // The settings page rewrites the introduction after a save.
    const Json org{{"village_name", "东山村"}, {"village_intro", "东山村位于湘江之畔。\n盛产茶叶 [x] {y} $z"}};
    page->update_wb_intro(&org);
    EXPECT_EQ(text_of(wb()->intro_body.path()), "东山村位于湘江之畔。\n盛产茶叶 [x] {y} $z");
    // Another slogan on request.
    const std::string slogan = wb()->slogan_text;
    rt->call({find_text(page->pages.at("workbench").path(), "换一句"), "invoke"});
    EXPECT_NE(wb()->slogan_text, slogan);
    EXPECT_TRUE(failures.empty());
}

TEST_F(WorkbenchTest, EveryFigureOpensItsListWithTheServicesCount) {
    seed_village();
    sign_in();
    const Json stats = server.get("/api/stats").json;
    const struct {
        const char *card, *label, *kind;
    } lists[] = {
        // A gender drilled into before goes with the next figure: 女 before 0-17岁, 男 before 70岁及以上.
        {"户籍人口", "在世居民", "residents"}, {"户籍人口", "女", "residents"},       {"年龄结构", "0-17岁", "residents"},
        {"年龄结构", "18-35岁", "residents"},  {"年龄结构", "36-59岁", "residents"},  {"户籍人口", "男", "residents"},
        {"高龄人员", "70岁及以上", "residents"}, {"年龄结构", "60岁及以上", "residents"}, {"高龄人员", "90岁及以上", "residents"},
        {"死亡人口", "今年去世", "residents"}, {"死亡人口", "已去世", "residents"},   {"死亡人口", "本月去世", "residents"},
        {"户籍户态", "户籍户", "households"},  {"户籍户态", "房屋", "houses"},        {"户籍户态", "空挂户", "households"},
        {"户籍户态", "人户分离", "households"}, {"民政救助", "低保户", "dibao_households"},
        {"民政救助", "特困户", "tekun_households"}, {"优抚残疾", "退役军人", "veterans"}, {"优抚残疾", "现役军人", "veterans"},
        {"优抚残疾", "残疾人", "disabled_persons"},
    };
    for (const auto& c : lists) {
        const std::string figure = wb_figure(c.card, c.label);
        ASSERT_FALSE(figure.empty()) << c.label;
        const std::string shown = text_of(figure);
        EXPECT_NE(shown, "0") << c.card << " " << c.label << ": the seed has none";
        EXPECT_EQ(std::to_string(drill_total(figure, c.kind)), shown) << c.card << " " << c.label;
        EXPECT_EQ(page->current_kind, c.kind);
        back_to_workbench();
    }
    // The deaths of this year and month are ranges up to today, not every deceased resident.
    EXPECT_EQ(text_of(wb_figure("死亡人口", "已去世")), "2");
    EXPECT_EQ(text_of(wb_figure("死亡人口", "本月去世")), "1");
    // The pages of other modules get the figure's filters through their slots.
    std::vector<std::string> calls;
    page->hooks.party_step = [&](std::optional<std::int64_t> branch, const std::string& status) {
        calls.push_back("party " + std::to_string(branch.value_or(0)) + status);
    };
    page->hooks.stat_filters["disputes"] = [&](const StatFilters& f) { calls.push_back("dispute " + f.status); };
    click(wb_figure("党建", "第一支部"));
    ASSERT_TRUE(pump_until([&] { return !calls.empty(); }));
    EXPECT_EQ(calls.back(), "party " + std::to_string(branch_id));
    EXPECT_EQ(text_of(wb_figure("党建", "第一支部")), "2");
    back_to_workbench();
    click(wb_figure("矛盾调解", "已办结"));
    ASSERT_TRUE(pump_until([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls.back(), "dispute 已办结");
    EXPECT_EQ(page->current_kind, "disputes");
    back_to_workbench();
    click(wb_figure("巡查记录", "本月巡查"));
    EXPECT_EQ(page->current_kind, "visits");
    EXPECT_EQ(stats["visits_month"], 1);
    EXPECT_TRUE(failures.empty());
}

// 今年去世 narrows the residents by death dates the page has no control for: the clerk's next
// search is by what the page shows, and the count line names the dates only while they hold.
TEST_F(WorkbenchTest, ASearchAfterTheYearsDeathsFindsEveryDeceased) {
    seed_village();
    sign_in();
    EXPECT_EQ(drill_total(wb_figure("死亡人口", "今年去世"), "residents"), 1);  // 王父
    ListPage& lp = page->list_pages.at("residents");
    EXPECT_NE(lp.page_label->cget("-text").find("按去世日期"), std::string::npos);
    lp.search.set("李母");  // died two years ago
    const std::uint64_t before = load_seq("residents");
    invoke_button(page->pages.at("residents").path(), "查询");
    ASSERT_TRUE(pump_until([&] { return lp.load_seq > before && lp.shown_seq == lp.load_seq && !lp.tree.filling(); }));
    EXPECT_EQ(lp.total, 1);
    EXPECT_EQ(lp.page_label->cget("-text"), "共 1 条 · 第 1/1 页");
    EXPECT_TRUE(failures.empty());
}

// The dispute figures open the disputes page on what they count, whatever a figure before chose:
// the first 未办结 too, and 未办结 after 已办结.
TEST_F(WorkbenchTest, DisputeFiguresOpenExactlyTheirDisputes) {
    seed_village();
    exec(server, "INSERT INTO disputes(title, status) VALUES('漏水','处理中')");
    sign_in(vamor::test::As::admin);  // an admin's list holds every dispute, as the figures count them
    const struct {
        const char* label;
        std::vector<std::string> titles;
    } steps[] = {
        {"未办结", {"宅基地", "漏水"}},
        {"已办结", {"噪音"}},
        {"未办结", {"宅基地", "漏水"}},
        {"全部调解", {"噪音", "宅基地", "漏水"}},
    };
    // The titles the disputes page lists, sorted.
    const auto titles = [&] {
        std::vector<std::string> out;
        if (!page->pages.count("disputes")) return out;
        for (std::string row : rows_of(page_view("disputes"))) {
            for (int cell = 0; cell < 4; ++cell) row.erase(0, row.find('|') + 1);  // 编号, 发生日, 类别, 状态
            out.push_back(row.substr(0, row.find('|')));
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    for (const auto& s : steps) {
        const std::string figure = wb_figure("矛盾调解", s.label);
        ASSERT_EQ(text_of(figure), std::to_string(s.titles.size())) << s.label;
        click(figure);
        EXPECT_TRUE(pump_until([&] { return titles() == s.titles; })) << s.label;
        idle(300);  // no later load changes it
        EXPECT_EQ(titles(), s.titles) << s.label;
        back_to_workbench();
    }
    EXPECT_TRUE(failures.empty());
}

TEST_F(WorkbenchTest, TheSpecialCareTileStandsBeforeTheRetiredVeteransAfterEveryLoad) {
    seed_village();
    sign_in();
    for (int load = 0; load < 2; ++load) {
        const std::string card = wb_card("优抚残疾");
        const std::string tile_title = find_text(card, "优抚对象");
        ASSERT_FALSE(tile_title.empty());
        // The tile's frame and the 退役军人 row share the card's body, the tile first.
        const std::string retired_row = rt->call({"winfo", "parent", find_text(card, "退役军人")}).text();
        std::string tile = tile_title;
        while (rt->call({"winfo", "parent", tile}).text() != rt->call({"winfo", "parent", retired_row}).text())
            tile = rt->call({"winfo", "parent", tile}).text();
        const auto order = rt->call({"pack", "slaves", rt->call({"winfo", "parent", retired_row}).text()}).elements();
        std::vector<std::string> packed;
        for (const auto& o : order) packed.push_back(o.text());
        const auto at = [&](const std::string& w) { return std::find(packed.begin(), packed.end(), w) - packed.begin(); };
        EXPECT_EQ(at(tile) + 1, at(retired_row));
        EXPECT_FALSE(find_text(card, "1").empty());  // 王大, 72, retired
        const auto before = wb()->painted;
        rt->call({find_text(page->pages.at("workbench").path(), "刷新"), "invoke"});
        ASSERT_TRUE(pump_until([&] { return wb()->painted > before; }));
    }
    const std::uint64_t before = load_seq("veterans");
    click(find_text(wb_card("优抚残疾"), "退役军人满60周岁"));
    ASSERT_TRUE(list_settled("veterans", before));
    EXPECT_EQ(page->filter_vars.at("veterans").combos.at("service_status").value(), "优抚对象");
    EXPECT_EQ(page->list_pages.at("veterans").total, 1);
}

TEST_F(WorkbenchTest, MoreThanThirtyToDosShowThirtyThenAll) {
    for (int i = 0; i < 35; ++i) exec(server, "INSERT INTO disputes(title, status) VALUES(%s,'待处理')", {"纠纷" + std::to_string(i)});
    const auto hh = household("B01", "");
    person(hh, "无主", "儿子", "男", 30);
    relay->delay("/api/todos", 1500);
    sign_in();
    const std::string box = wb()->todos.path();
    EXPECT_FALSE(find_text(box, "待办中心（36）").empty());
    ASSERT_TRUE(pump_until([&] { return wb()->todo_paints >= 1; }));
    settle();  // laid out: the titles are cut to the width they are given
    const auto buttons = [&] { return of_class(box, "Button").size() - 1; };  // less 刷新
    EXPECT_EQ(buttons(), 30u);
    EXPECT_EQ(text_of(find_text(box, "待指定户主：户#" + std::to_string(hh) + " B01（登记户主 -）")),
              "待指定户主：户#" + std::to_string(hh) + " B01（登记户主 -）");
    ASSERT_TRUE(pump_until([&] { return wb()->todo_paints >= 2; }));
    settle();  // laid out: the titles are cut to the width they are given
    EXPECT_EQ(buttons(), 36u);
    EXPECT_FALSE(find_text(box, "待指定户主 1\u3000调解未办结 35").empty());
    // A household's to-do opens the households list and then its dossier.
    relay->delay("/api/todos", 0);
    rt->call({find_text(box, "待指定户主：户#" + std::to_string(hh) + " B01（登记户主 -）"), "invoke"});
    EXPECT_EQ(page->current_kind, "households");
    EXPECT_TRUE(pump_until([&] { return !window_titled("一户一档").empty(); }));
    rt->call({"destroy", window_titled("一户一档")});
}

TEST_F(WorkbenchTest, TheWheelScrollsThePageAgainOnceThePointerLeftTheToDoList) {
    for (int i = 0; i < 35; ++i) exec(server, "INSERT INTO disputes(title, status) VALUES(%s,'待处理')", {"纠纷" + std::to_string(i)});
    rt->call({"wm", "geometry", ".", "1366x560+0+0"});
    sign_in();
    ASSERT_TRUE(pump_until([&] { return wb()->todo_paints >= 2; }));
    settle();
    // The scrolling area around `w`: the canvas its content is laid on.
    const auto area_of = [&](std::string w) {
        while (!w.empty() && !(rt->call({"winfo", "class", w}).text() == "Canvas" && !rt->call({w, "cget", "-yscrollcommand"}).text().empty()))
            w = rt->call({"winfo", "parent", w}).text();
        return w;
    };
    std::string todo;
    for (const auto& b : of_class(wb()->todos.path(), "Button"))
        if (todo.empty() && text_of(b) != "刷新") todo = b;
    ASSERT_FALSE(todo.empty());
    const std::string list = area_of(todo);
    const std::string page_area = area_of(rt->call({"winfo", "parent", list}).text());
    ASSERT_FALSE(page_area.empty());
    const auto top = [&](const std::string& canvas) { return std::stod(rt->call({canvas, "yview"}).elements().at(0).text()); };
    // The pointer moved onto `w` (the server's own crossing events follow), then a turn of the wheel there.
    const auto wheel_over = [&](const std::string& w, const char* turn) {
        rt->call({"event", "generate", w, "<Motion>", "-warp", 1, "-x", 4, "-y", 4});
        idle(100);
        rt->call({"event", "generate", w, turn, "-x", 4, "-y", 4});
        settle();
    };
    // The page at its end, the to-do list in view: the wheel over the list scrolls the list.
    rt->call({page_area, "yview", "moveto", 1});
    settle();
    const double page_end = top(page_area);
    ASSERT_GT(page_end, 0);
    wheel_over(todo, "<Button-5>");
    EXPECT_GT(top(list), 0);
    EXPECT_EQ(top(page_area), page_end);
    // Then over the notices beside it: the page scrolls again.
    wheel_over(wb()->notices.path(), "<Button-4>");
    EXPECT_LT(top(page_area), page_end);
}

TEST_F(WorkbenchTest, NoticesShowLiterallyAndOpenInTheViewer) {
    seed_village();
    sign_in();
    const std::string title = "停水 [exit] {$x} \"引号\"";
    const std::string button = find_text(wb()->notices.path(), "★ " + title + "\u3000" + years_ago(0).substr(0, 10));
    ASSERT_FALSE(button.empty());
    for (const std::string& shown : texts(wb()->notices.path())) EXPECT_NE(shown.rfind("草稿通知", 0), 0u) << "a draft on the workbench";
    rt->call({button, "invoke"});
    const std::string viewer = window_titled(title);
    ASSERT_FALSE(viewer.empty());
    const std::string text = of_class(viewer, "Text").at(0);
    EXPECT_EQ(rt->call({text, "get", "1.0", "end-1c"}).text(), "（无正文）");
    invoke_button(viewer, "关闭");
    EXPECT_TRUE(gone(viewer));
    rt->call({find_text(wb()->notices.path(), "全部"), "invoke"});
    EXPECT_EQ(page->current_kind, "notices");
}

TEST_F(WorkbenchTest, LateAnswersAreDroppedAndFailuresKeepThePage) {
    seed_village();
    sign_in();
    const auto painted = wb()->painted;
    // The first refresh answers late, after a second one that sees a new notice.
    relay->delay("/api/workbench", 1200);
    rt->call({find_text(page->pages.at("workbench").path(), "刷新"), "invoke"});
    pump_until([&] { return relay->count("/api/workbench") >= 2; });
    relay->delay("/api/workbench", 0);
    exec(server, "INSERT INTO notices(title, content, status, user_id) VALUES('新通知','',1,1)");
    rt->call({find_text(page->pages.at("workbench").path(), "刷新"), "invoke"});
    ASSERT_TRUE(pump_until([&] { return wb()->painted == painted + 1; }));
    const auto has_new = [&] { return find_text(wb()->notices.path(), "新通知\u3000" + years_ago(0)).size() > 0; };
    EXPECT_TRUE(has_new());
    idle(1500);  // the late answer arrives meanwhile
    EXPECT_EQ(wb()->painted, painted + 1);
    EXPECT_TRUE(has_new());

    // A failed workbench answer says so and changes nothing.
    relay->fail("/api/workbench", 500, "数据库忙");
    rt->call({find_text(page->pages.at("workbench").path(), "刷新"), "invoke"});
    EXPECT_TRUE(box_shown("错误|工作台加载失败：数据库忙"));
    EXPECT_TRUE(has_new());
    EXPECT_EQ(wb()->painted, painted + 1);

    // Failed statistics: a dash, except where the workbench has the figure.
    relay->fail("/api/workbench", 0, "");
    relay->fail("/api/stats", 500, "统计失败");
    rt->call({find_text(page->pages.at("workbench").path(), "刷新"), "invoke"});
    ASSERT_TRUE(pump_until([&] { return wb()->painted == painted + 2; }));
    EXPECT_EQ(text_of(wb_figure("户籍人口", "在世居民")), kNoFigure);
    EXPECT_EQ(text_of(wb_figure("户籍户态", "空挂户")), "2");
    EXPECT_EQ(text_of(wb_figure("矛盾调解", "未办结")), "1");
    EXPECT_FALSE(find_text(wb_card("优抚残疾"), kNoFigure).empty());
    EXPECT_FALSE(find_text(wb_card("党建"), "入党积极分子").empty());
    EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace vamor::client::tk::test
