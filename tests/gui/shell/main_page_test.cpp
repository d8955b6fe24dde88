// A main page's end (a sign-out) on a real main page over the real service: what the page started
// goes with it, the windows it opened beside the main window, its Tcl commands and bindings, its
// timers, the notes of its work in the background and the answers still on their way.
#include <chrono>

#include "client/shell/working_note.hpp"
#include "gui/insurance/check_gui_fixture.hpp"
#include "gui/shell/working_notes.hpp"

namespace vamor::client::tk::test {
namespace {

using namespace std::chrono_literals;
using vamor::test::As;

class MainPageEndTest : public CheckGuiTest {
protected:
    void SetUp() override {
        CheckGuiTest::SetUp();
        seed_people();
    }
};

TEST_F(MainPageEndTest, NothingThePageStartedOutlivesIt) {
    page.reset();
    const auto bindings = window_wide_bindings(*rt);
    const auto commands = rt->callbacks().size();

    // A page that goes before its first timers: neither the weak-password question (600 ms) nor
    // the update prompt check (3.5 s) comes afterwards.
    Json user = server.user_record(As::staff);
    user["_must_change_password"] = true;
    int update_checks = 0;
    page = std::make_unique<MainPage>(rt->root(), user);
    page->hooks.run_check_async = [&] { ++update_checks; };
    page.reset();
    const auto timers_due = std::chrono::steady_clock::now() + 3600ms;

    // A page with the insurance filter window open, a roster load on its way and the note of work
    // whose answer the page will not see.
    sign_in();
    show_check_page();
    press("筛选与导出");
    std::string filter;
    ASSERT_TRUE(pump_until([&] { return !(filter = window_titled("湘医保 · 筛选与导出")).empty(); }));
    rt->call({"wm", "withdraw", filter});  // aside, still open
    relay->delay("/api/residents", 1500);
    const int asked = relay->count("/api/residents");
    press("加载名单");
    ASSERT_TRUE(pump_until([&] { return relay->count("/api/residents") > asked; }));
    show_working(page->widget(), "正在导出…");
    ASSERT_EQ(working_notes(*rt, "."), std::vector<std::string>{"正在导出…"});

    page.reset();
    EXPECT_TRUE(window_titled("湘医保 · 筛选与导出").empty());
    EXPECT_TRUE(working_notes(*rt, ".").empty());
    EXPECT_EQ(window_wide_bindings(*rt), bindings);
    EXPECT_EQ(rt->callbacks().size(), commands);
    while (std::chrono::steady_clock::now() < timers_due) idle(100);
    idle(1000);  // the roster's answer is back by now
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_EQ(update_checks, 0);
}

}  // namespace
}  // namespace vamor::client::tk::test
