// The analytics window over the real service: it fills the screen and stays on top, refreshes on
// its period, keeps its figures and says so when a refresh fails, and once closed (card click,
// Esc, close box, its button) asks nothing more.
#include "client/pages/village_affairs/analytics_window.hpp"
#include "gui/village_affairs/village_gui_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

class AnalyticsWindowTest : public VillageGuiTest {
protected:
    static constexpr int kPeriod = 300;  // the 60 s of the program, shortened

    std::shared_ptr<AnalyticsWindow> open(std::uint64_t answers = 1) {
        auto w = open_analytics_screen(*page, kPeriod);
        EXPECT_TRUE(pump_until([&] { return w->answers >= answers; }));
        return w;
    }
    // Waits two periods and gives the requests of /api/screen made meanwhile.
    int requests_over_two_periods() {
        const int before = relay->count("/api/screen");
        idle(2 * kPeriod + 100);
        return relay->count("/api/screen") - before;
    }
    // Waits two periods after `w` was closed: it started no refresh meanwhile.
    void expect_no_refresh_after_closing(const AnalyticsWindow& w) {
        const auto made = w.requests;
        idle(2 * kPeriod + 100);
        EXPECT_EQ(w.requests, made);
    }
    void run_binding(const std::string& window, const std::string& event) {
        rt->call({"uplevel", "#0", rt->call({"bind", window, event})});
        settle();
    }
};

TEST_F(AnalyticsWindowTest, RefreshesOnItsPeriodAndKeepsItsFiguresOnFailure) {
    seed_village();
    sign_in();
    auto w = open();
    const std::string win = w->window.path();
    EXPECT_EQ(rt->call({"wm", "title", win}).text(), "Vamor系统 · 统计分析大屏");
    EXPECT_EQ(rt->call({"wm", "attributes", win, "-topmost"}).text(), "1");
    EXPECT_EQ(rt->call({"winfo", "width", win}).text(), rt->call({"winfo", "screenwidth", win}).text());
    const Json screen = server.get("/api/screen").json;
    EXPECT_EQ(text_of(w->card_values.at("在世居民").path()), std::to_string(screen["totals"]["living"].get<int>()));
    EXPECT_EQ(text_of(w->card_values.at("已故档案").path()), "2");
    EXPECT_EQ(text_of(w->refresh_label.path()).rfind("刷新 " + years_ago(0), 0), 0u);
    EXPECT_FALSE(find_text(win, "年龄结构").empty());
    EXPECT_FALSE(find_text(win, "网格巡查覆盖率 %").empty());

    // Every period another refresh; a failed one says so and keeps the figures.
    EXPECT_TRUE(pump_until([&] { return w->answers >= 3; }));
    relay->fail("/api/screen", 503, "服务暂停");
    // (a refresh already under way may still answer first)
    ASSERT_TRUE(pump_until([&] { return text_of(w->refresh_label.path()) == "加载失败：服务暂停"; }));
    EXPECT_EQ(text_of(w->card_values.at("已故档案").path()), "2");
    EXPECT_FALSE(find_text(win, "年龄结构").empty());
    EXPECT_GE(requests_over_two_periods(), 1);  // the cycle goes on

    // A card closes the window and opens its list; nothing is asked afterwards.
    relay->fail("/api/screen", 0, "");
    const std::uint64_t before = load_seq("residents");
    click(rt->call({"winfo", "parent", w->card_values.at("在世居民").path()}).text());
    EXPECT_TRUE(gone(win));
    ASSERT_TRUE(list_settled("residents", before));
    EXPECT_EQ(page->list_pages.at("residents").total, screen["totals"]["living"].get<int>());
    expect_no_refresh_after_closing(*w);
    EXPECT_TRUE(failures.empty());
}

TEST_F(AnalyticsWindowTest, EveryWayOfClosingEndsTheCycle) {
    sign_in();
    // A service that fails from the start leaves the cards at "-", and is asked again.
    relay->fail("/api/screen", 500, "连不上");
    auto w = open();
    EXPECT_EQ(text_of(w->card_values.at("房屋").path()), "-");
    EXPECT_EQ(text_of(w->refresh_label.path()), "加载失败：连不上");
    EXPECT_TRUE(pump_until([&] { return w->requests >= 2; }));
    run_binding(w->window.path(), "<Escape>");
    EXPECT_TRUE(gone(w->window.path()));
    expect_no_refresh_after_closing(*w);

    relay->fail("/api/screen", 0, "");
    w = open();
    rt->call({"uplevel", "#0", rt->call({"wm", "protocol", w->window.path(), "WM_DELETE_WINDOW"})});
    EXPECT_TRUE(gone(w->window.path()));
    expect_no_refresh_after_closing(*w);

    // A late answer to a closed window is dropped.
    relay->delay("/api/screen", 400);
    w = open_analytics_screen(*page, kPeriod);
    rt->call({w->close_button.path(), "invoke"});
    EXPECT_TRUE(gone(w->window.path()));
    idle(600);
    EXPECT_EQ(w->answers, 0u);
    EXPECT_TRUE(failures.empty());
}

TEST_F(AnalyticsWindowTest, TheLaunchPageOpensIndependentWindows) {
    sign_in();
    page->show_kind("screen");
    const std::string launch = page->pages.at("screen").path();
    EXPECT_FALSE(find_text(launch, "点「打开全屏大屏」进入投屏模式（Esc 退出）").empty());
    invoke_button(launch, "打开全屏大屏");
    invoke_button(launch, "打开全屏大屏");
    std::vector<std::string> windows;
    for (const auto& child : descendants(*rt, "."))
        if (rt->call({"winfo", "toplevel", child}).text() == child && rt->call({"wm", "title", child}).text() == "Vamor系统 · 统计分析大屏")
            windows.push_back(child);
    ASSERT_EQ(windows.size(), 2u);
    run_binding(windows[0], "<Escape>");
    EXPECT_TRUE(gone(windows[0]));
    EXPECT_FALSE(gone(windows[1]));
    run_binding(windows[1], "<Escape>");
}

}  // namespace
}  // namespace vamor::client::tk::test
