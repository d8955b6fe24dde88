// The dashboard on a real main page over the real service: every card and bar opens its list
// with the service's count (age ranges replaced, gender kept, death ranges, special lists), the
// other pages through their slots, and a failed load keeps the page.
#include "gui/village_affairs/village_gui_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

class DashboardTest : public VillageGuiTest {
protected:
    // Shows the dashboard and waits for the answer of this load to be painted (every load paints
    // its cards anew).
    void show_dashboard() {
        const std::string before = page->pages.count("dashboard") ? figure("在世居民", false) : "";
        page->show_kind("dashboard");
        ASSERT_TRUE(pump_until([&] {
            const std::string now = figure("在世居民", false);
            return !now.empty() && now != before;
        }));
        settle();
    }
    std::string asof() {
        for (const auto& w : descendants(*rt, page->pages.at("dashboard").path()))
            if (rt->call({"winfo", "class", w}).text() == "Label" && text_of(w).rfind("统计日 ", 0) == 0) return w;
        return {};
    }
    // The title label of card `title` (its cell holds the title and the value), or of bar `title`
    // (its row holds the label, the track and the value).
    std::string figure(const std::string& title, bool bar) {
        for (const auto& w : descendants(*rt, page->pages.at("dashboard").path())) {
            if (rt->call({"winfo", "class", w}).text() != "Label" || text_of(w) != title) continue;
            const auto siblings = rt->call({"winfo", "children", rt->call({"winfo", "parent", w})}).elements();
            if (!bar && siblings.size() == 2) return w;
            if (bar && siblings.size() == 1) return w;
        }
        return {};
    }
    // The card's value, or the bar's leading number.
    std::string shown_value(const std::string& label, bool bar) {
        const std::string parent = rt->call({"winfo", "parent", label}).text();
        if (!bar) return text_of(rt->call({"winfo", "children", parent}).elements().at(1).text());
        const auto row = rt->call({"winfo", "children", rt->call({"winfo", "parent", parent})}).elements();
        const std::string value = text_of(rt->call({"winfo", "children", row.back().text()}).elements().at(0).text());
        return value.substr(0, value.find(' '));
    }
};

TEST_F(DashboardTest, EveryFigureOpensItsListWithTheServicesCount) {
    seed_village();
    sign_in();
    show_dashboard();
    const struct {
        const char* title;
        bool bar;
        const char* kind;
    } cases[] = {
        {"在世居民", false, "residents"}, {"累计已故", false, "residents"}, {"户籍户", false, "households"},
        {"房屋", false, "houses"},        {"本月去世", false, "residents"}, {"本年去世", false, "residents"},
        {"60岁及以上", false, "residents"}, {"90岁及以上", false, "residents"},
        {"0-17", true, "residents"},      {"18-35", true, "residents"},     {"36-59", true, "residents"},
        {"60+", true, "residents"},       {"军人", true, "veterans"},        {"低保户", true, "dibao_households"},
        {"特困户", true, "tekun_households"}, {"残疾人", true, "disabled_persons"}, {"女", true, "residents"},
    };
    for (const auto& c : cases) {
        const std::string w = figure(c.title, c.bar);
        ASSERT_FALSE(w.empty()) << c.title;
        const std::string shown = shown_value(w, c.bar);
        EXPECT_NE(shown, "0") << c.title << ": the seed has none";
        EXPECT_EQ(std::to_string(drill_total(w, c.kind)), shown) << c.title;
        show_dashboard();
    }
    // The gender of the 女 bar goes with the next figure: everyone of 70 and over, as the card says.
    const std::string seventy = figure("70岁及以上", false);
    EXPECT_EQ(shown_value(seventy, false), "2");
    EXPECT_EQ(drill_total(seventy, "residents"), 2);
    EXPECT_EQ(page->filter_vars.at("residents").combos.at("gender").value(), "全部性别");

    // Pages of other modules: shown, with their filters through their slots.
    std::vector<std::string> calls;
    page->hooks.stat_filters["disputes"] = [&](const StatFilters& f) { calls.push_back(f.status); };
    show_dashboard();
    click(figure("诉求·待处理", true));
    ASSERT_TRUE(pump_until([&] { return !calls.empty(); }));
    EXPECT_EQ(calls, std::vector<std::string>{"待处理"});
    EXPECT_EQ(page->current_kind, "disputes");
    for (const auto& [title, kind] : {std::pair{"网格", "grids"}, std::pair{"迁入", "change_logs"}, std::pair{"巡查", "visits"}}) {
        show_dashboard();
        click(figure(title, false));
        EXPECT_EQ(page->current_kind, kind) << title;
    }
    EXPECT_TRUE(failures.empty());
}

TEST_F(DashboardTest, AnEmptyAnswerAndAFailedOne) {
    sign_in();
    show_dashboard();
    const auto all = texts(page->pages.at("dashboard").path());
    const auto has = [&](const std::string& t) { return std::find(all.begin(), all.end(), t) != all.end(); };
    for (const char* t : {"专项占比", "年龄结构", "高龄档位对比"}) EXPECT_TRUE(has(t)) << t;  // the service always lists them
    EXPECT_FALSE(has("网格巡查覆盖率 / 未办结调解"));
    EXPECT_EQ(shown_value(figure("在世居民", false), false), "0");
    const std::string stamp = text_of(asof());
    relay->fail("/api/dashboard", 500, "看板失败");
    const auto count = texts(page->pages.at("dashboard").path()).size();
    invoke_button(page->pages.at("dashboard").path(), "刷新看板");
    EXPECT_TRUE(box_shown("错误|数据看板加载失败：看板失败"));
    EXPECT_EQ(text_of(asof()), stamp);
    EXPECT_EQ(texts(page->pages.at("dashboard").path()).size(), count);
}

}  // namespace
}  // namespace vamor::client::tk::test
