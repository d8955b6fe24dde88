#include "client/app/close_prompt.hpp"

#include <tk.h>

#include "client/tk/message_box.hpp"
#include "support/tk_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

class ClosePromptTest : public TkTest {
protected:
    void SetUp() override {
        TkTest::SetUp();
        rt->call({"wm", "title", ".", "Vamor系统"});
        rt->call({"wm", "geometry", ".", "800x500+100+60"});
        settle();
        ASSERT_TRUE(install_close_minimize_prompt(*rt));
    }
    // What the window manager does when the title bar's close button is pressed.
    void request_close() const {
        rt->call({"uplevel", "#0", rt->call({"wm", "protocol", ".", "WM_DELETE_WINDOW"})});
    }
    bool root_alive() const { return Tk_MainWindow(rt->interp().get()) != nullptr; }
    std::string state() const { return rt->call({"wm", "state", "."}).text(); }
    std::string grab() const { return rt->call({"grab", "current"}).text(); }
    bool keyboard_in(const std::string& window) const {
        const std::string focus = rt->call({"focus"}).text();
        return !focus.empty() && rt->call({"winfo", "toplevel", focus}).text() == window;
    }
    // A key pressed where the keyboard is.
    void press_key(const std::string& key) const {
        const std::string focus = rt->call({"focus"}).text();
        ASSERT_FALSE(focus.empty());
        for (const char* event : {"<KeyPress>", "<KeyRelease>"})
            if (rt->call({"winfo", "exists", focus}).text() == "1")  // not when the press closed its window
                rt->call({"event", "generate", focus, event, "-keysym", key});
    }
    // The window titled `title` once it holds the input and has the keyboard; "" before.
    std::string holding_input(const std::string& title) const {
        for (const auto& w : descendants(*rt, "."))
            if (rt->call({"winfo", "toplevel", w}).text() == w && rt->call({"wm", "title", w}).text() == title &&
                grab() == w && keyboard_in(w))
                return w;
        return {};
    }
    // Runs `act` from a timer once `ready()` holds (works while the code under test waits in its own
    // loop); when it never does, the test fails and the boxes shown are closed, so that it ends.
    void when(std::function<bool()> ready, std::function<void()> act, int tries = 1500) {
        rt->ui().after(10, [this, ready = std::move(ready), act = std::move(act), tries]() mutable {
            if (ready()) return act();
            if (tries > 0) return when(std::move(ready), std::move(act), tries - 1);
            ADD_FAILURE() << "what the test waited for never happened";
            for (const auto& w : descendants(*rt, "."))
                if (w.ends_with(".__tk__messagebox")) rt->call({"destroy", w});
        });
    }
};

TEST_F(ClosePromptTest, ShowsTheQuestionCentredOverTheWindow) {
    std::string title, geometry, text;
    std::vector<std::string> buttons;
    // Read the prompt through Tk's widget tree while it waits, then answer it.
    when_shown(*rt, "关闭Vamor系统", [&](const std::string& prompt) {
        title = rt->call({"wm", "title", prompt}).text();
        geometry = rt->call({"wm", "geometry", prompt}).text();
        for (const auto& w : descendants(*rt, prompt)) {
            const std::string cls = rt->call({"winfo", "class", w}).text();
            if (cls == "Label") text = rt->call({w, "cget", "-text"}).text();
            if (cls == "TButton")
                buttons.push_back(rt->call({w, "cget", "-text"}).text() + "/" + rt->call({w, "cget", "-width"}).text());
        }
        press_when_shown(*rt, "关闭Vamor系统", "取消");
    });
    request_close();
    EXPECT_EQ(title, "关闭Vamor系统");
    EXPECT_EQ(geometry, "360x160+320+230");  // 100 + (800 - 360) / 2, 60 + (500 - 160) / 2
    EXPECT_EQ(text, "要关闭窗口吗？\n\n可最小化到任务栏继续挂着，或退出程序。");
    std::sort(buttons.begin(), buttons.end());
    std::vector<std::string> expected{"最小化/10", "退出/10", "取消/10"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(buttons, expected);
}

TEST_F(ClosePromptTest, CancelOrClosingThePromptKeepsTheWindowOpen) {
    press_when_shown(*rt, "关闭Vamor系统", "取消");
    request_close();
    EXPECT_TRUE(root_alive());
    EXPECT_EQ(state(), "normal");

    // The prompt's own close button counts as 取消.
    when_shown(*rt, "关闭Vamor系统", [&](const std::string& prompt) {
        rt->call({"uplevel", "#0", rt->call({"wm", "protocol", prompt, "WM_DELETE_WINDOW"})});
    });
    request_close();
    EXPECT_TRUE(root_alive());
    EXPECT_EQ(state(), "normal");
    EXPECT_TRUE(failures.empty());
}

TEST_F(ClosePromptTest, EscapeInThePromptCancels) {
    rt->call({"focus", "-force", "."});  // the clerk works in the main window
    when([&] { return !holding_input("关闭Vamor系统").empty(); }, [&] { press_key("Escape"); });
    request_close();
    EXPECT_TRUE(root_alive());
    EXPECT_EQ(state(), "normal");
    EXPECT_TRUE(pump_until([&] { return grab().empty(); }));
    EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST_F(ClosePromptTest, CancelWhileABoxWaitsGivesTheBoxTheInputBack) {
    rt->call({"focus", "-force", "."});
    std::string answer;
    rt->ui().after(0, [&] {
        answer = show_message(*rt, {.title = "确认", .text = "删除该记录？", .icon = "question", .type = "yesno", .parent = {}});
    });
    // The title bar's close button of the main window while the box waits: the prompt comes in
    // front of the box and is answered 取消.
    when([&] { return !holding_input("确认").empty(); }, [&] {
        const std::string box = holding_input("确认");
        when([&] { return !holding_input("关闭Vamor系统").empty(); }, [&] {
            press_when_shown(*rt, "关闭Vamor系统", "取消");
        });
        request_close();
        // The box holds the input again, in front: Return answers it with its default 是.
        when([&, box] { return grab() == box && keyboard_in(box); }, [&, box] {
            EXPECT_EQ(rt->call({"wm", "stackorder", box, "isabove", "."}).text(), "1");
            press_key("Return");
        });
    });
    ASSERT_TRUE(pump_until([&] { return !answer.empty(); }));
    EXPECT_EQ(answer, "yes");
    EXPECT_TRUE(root_alive());
    EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST_F(ClosePromptTest, MinimiseKeepsTheProcessWithTheWindowOutOfTheWay) {
    press_when_shown(*rt, "关闭Vamor系统", "最小化");
    request_close();
    ASSERT_TRUE(root_alive());
    // Iconic under a window manager; hidden where there is none (as under Xvfb).
    EXPECT_TRUE(pump_until([&] { return state() == "iconic" || state() == "withdrawn"; })) << state();
    EXPECT_TRUE(root_alive());
}

TEST_F(ClosePromptTest, QuitDestroysTheWindow) {
    press_when_shown(*rt, "关闭Vamor系统", "退出");
    request_close();
    EXPECT_FALSE(root_alive());
}

TEST_F(ClosePromptTest, InstallsOnceAndOnlyOnAnExistingWindow) {
    const std::string handler = rt->call({"wm", "protocol", ".", "WM_DELETE_WINDOW"}).text();
    EXPECT_TRUE(install_close_minimize_prompt(*rt));
    EXPECT_EQ(rt->call({"wm", "protocol", ".", "WM_DELETE_WINDOW"}).text(), handler);
    EXPECT_FALSE(install_close_minimize_prompt(*rt, ".no_such_window"));
}

}  // namespace
}  // namespace vamor::client::tk::test
