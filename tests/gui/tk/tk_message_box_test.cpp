// Message boxes and file dialogs under Xvfb without a window manager: a box asked for while another
// waits for its answer comes up when that one is answered, and each answer goes to its own caller;
// an answer's action runs before the reports queued behind its box come up, and the same box asked
// again comes up once; a box and a file dialog belong to the window whose button asked for them
// and come up above it, a box above an always-on-top window too; a box takes the keyboard and
// keeps it.
#include <algorithm>
#include <map>
#include <utility>

#include "client/file_dialogs.hpp"
#include "client/tk/buttons.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/modal_window.hpp"
#include "support/tk_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

class MessageBoxTest : public TkTest {
protected:
    void SetUp() override {
        TkTest::SetUp();
        rt->call({"wm", "geometry", ".", "900x600+0+0"});
        settle();
    }
    // The windows whose name ends in `suffix` that are on screen now.
    std::vector<std::string> shown(const std::string& suffix = ".__tk__messagebox") {
        std::vector<std::string> out;
        for (const auto& w : descendants(*rt, "."))
            if (w.ends_with(suffix) && rt->call({"winfo", "ismapped", w}).text() == "1") out.push_back(w);
        return out;
    }
    // A second top-level window, in front of the main window.
    Widget window(const std::string& title) {
        Widget w(*rt, rt->child_path("."));
        rt->call({"toplevel", w.path()});
        rt->call({"wm", "title", w.path(), title});
        rt->call({"wm", "geometry", w.path(), "500x300+100+100"});
        settle();
        return w;
    }
    bool above(const std::string& upper, const std::string& lower) {
        return rt->call({"wm", "stackorder", upper, "isabove", lower}).text() == "1";
    }
    // Answers each box as it comes up once `ready()` holds: notes "title|text" and `note()` in
    // `seen`, and presses `press` ("ok" on a box without it). Goes on for the rest of the test.
    void answer_each(std::vector<std::string>& seen, std::function<bool()> ready, std::function<std::string()> note = {},
                     const std::string& press = "yes") {
        rt->ui().after(20, [this, &seen, ready = std::move(ready), note = std::move(note), press]() mutable {
            const auto up = shown();
            if (!up.empty() && ready()) {
                const std::string& box = up.front();
                seen.push_back(rt->call({"wm", "title", box}).text() + "|" + rt->call({box + ".msg", "cget", "-text"}).text() +
                               (note ? note() : std::string()));
                const bool has = rt->call({"winfo", "exists", box + "." + press}).text() == "1";
                rt->call({box + "." + (has ? press : std::string("ok")), "invoke"});
            }
            answer_each(seen, std::move(ready), std::move(note), press);
        });
    }
    // Whether the keyboard is in `window` (the key events of the application go there).
    bool keyboard_in(const std::string& window) {
        const std::string focus = rt->call({"focus"}).text();
        return !focus.empty() && rt->call({"winfo", "toplevel", focus}).text() == window;
    }
    void press_key(const std::string& key) {
        const std::string focus = rt->call({"focus"}).text();
        ASSERT_FALSE(focus.empty());
        for (const char* event : {"<KeyPress>", "<KeyRelease>"}) rt->call({"event", "generate", focus, event, "-keysym", key});
    }
    // Runs `act` from a timer once `ready()` holds (works while the code under test waits in its own
    // loop); a box still waiting when it never does is closed, so that the test goes on to fail.
    void when(std::function<bool()> ready, std::function<void()> act, int tries = 1500) {
        rt->ui().after(10, [this, ready = std::move(ready), act = std::move(act), tries]() mutable {
            if (ready()) return act();
            if (tries > 0) return when(std::move(ready), std::move(act), tries - 1);
            ADD_FAILURE() << "what the test waited for never happened";
            for (const auto& box : shown()) rt->call({"destroy", box});
        });
    }
    // Runs `fn` from a timer as soon as a window ending in `suffix` is shown (works while the code
    // under test waits in its own loop).
    void when_up(const std::string& suffix, std::function<void(const std::string&)> fn, int tries = 1500) {
        rt->ui().after(10, [this, suffix, fn = std::move(fn), tries]() mutable {
            const auto up = shown(suffix);
            if (!up.empty()) return fn(up.front());
            if (tries > 0) when_up(suffix, std::move(fn), tries - 1);
        });
    }
};

TEST_F(MessageBoxTest, BoxesAskedWhileOneWaitsComeUpInTurnAndEachAnswerGoesToItsCaller) {
    // The weak-password question, then another question and a late report asked while it waits.
    const std::vector<std::pair<std::string, std::string>> boxes{
        {"安全提示", "no"}, {"确认", "yes"}, {"完成", "ok"}};
    std::map<std::string, std::string> answers;
    std::size_t asked = 0;
    for (const auto& [title, press] : boxes)
        rt->ui().after(0, [&, title = title] {
            ++asked;
            answers[title] = show_message(*rt, {.title = title, .text = title + "？", .icon = "question",
                                                .type = title == "完成" ? "ok" : "yesno", .parent = {}});
        });
    std::vector<std::string> seen;
    std::size_t most_at_once = 0;
    std::function<void()> answer_next = [&] {
        const auto up = shown();
        most_at_once = std::max(most_at_once, up.size());
        // Each box is answered only once every box has been asked for.
        if (up.size() == 1 && asked == boxes.size()) {
            const std::string title = rt->call({"wm", "title", up.front()}).text();
            seen.push_back(title);
            for (const auto& [t, press] : boxes)
                if (t == title) rt->call({up.front() + "." + press, "invoke"});
        }
        if (answers.size() < boxes.size() || !shown().empty()) rt->ui().after(20, answer_next);
    };
    rt->ui().after(20, answer_next);
    ASSERT_TRUE(pump_until([&] { return answers.size() == boxes.size() && seen.size() == boxes.size(); }));
    EXPECT_EQ(seen, (std::vector<std::string>{"安全提示", "确认", "完成"}));
    EXPECT_EQ(most_at_once, 1u);
    EXPECT_EQ(answers, (std::map<std::string, std::string>{{"安全提示", "no"}, {"确认", "yes"}, {"完成", "ok"}}));
}

TEST_F(MessageBoxTest, ABoxWhoseWindowClosesUnansweredLetsTheNextComeUp) {
    const Widget card = window("人员卡片");
    std::string first, second;
    rt->ui().after(0, [&] {
        first = show_message(*rt, {.title = "确认", .text = "删除？", .icon = "question", .type = "yesno", .parent = card.path()});
    });
    rt->ui().after(0, [&] { second = show_message(*rt, {.title = "完成", .text = "已保存", .parent = "."}); });
    when_up(".__tk__messagebox", [&](const std::string& box) {
        EXPECT_EQ(box, card.path() + ".__tk__messagebox");
        card.destroy();  // the card goes with its page
        when_up(".__tk__messagebox", [&](const std::string& next) {
            EXPECT_EQ(rt->call({"wm", "title", next}).text(), "完成");
            rt->call({next + ".ok", "invoke"});
        });
    });
    ASSERT_TRUE(pump_until([&] { return !first.empty() && !second.empty(); }));
    EXPECT_EQ(first, "no");  // as its cancel button answers
    EXPECT_EQ(second, "ok");
}

TEST_F(MessageBoxTest, BoxesAndFileDialogsComeUpAboveTheWindowWhoseButtonAskedForThem) {
    const Widget card = window("一户一档");
    // A box that names no window, asked for after a click in the card, belongs to the card.
    const Widget label = create(card, "label", {"-text", "附件"});
    label.pack();
    settle();
    rt->call({"event", "generate", label.path(), "<ButtonPress-1>"});
    std::string box_window;
    when_up(".__tk__messagebox", [&](const std::string& box) {
        box_window = box;
        EXPECT_TRUE(above(box, card.path()));
        rt->call({box + ".ok", "invoke"});
    });
    show_message(*rt, {.title = "完成", .text = "已保存", .parent = {}});
    EXPECT_EQ(box_window, card.path() + ".__tk__messagebox");

    // A save dialog asked for over the main window by a button of the card comes up above the card,
    // also the second time, when the card was raised above the first one.
    std::vector<std::string> dialogs;
    const Widget download = make_button(card, "下载", [&] {
        when_up(".__tk_filedialog", [&](const std::string& dialog) {
            dialogs.push_back(dialog);
            EXPECT_TRUE(above(dialog, card.path())) << dialogs.size();
            rt->call({dialog + ".contents.f2.cancel", "invoke"});
        });
        EXPECT_FALSE(choose_save(rt->root(), "保存附件", "户口本.png"));
    });
    download.pack();
    for (int time = 0; time < 2; ++time) {
        rt->call({"raise", card.path()});
        settle();
        download.call({"invoke"});
    }
    EXPECT_EQ(dialogs, std::vector<std::string>(2, card.path() + ".__tk_filedialog"));

    // With the card gone, a box goes to the main window.
    card.destroy();
    when_up(".__tk__messagebox", [&](const std::string& box) {
        box_window = box;
        rt->call({box + ".ok", "invoke"});
    });
    show_message(*rt, {.title = "提示", .text = "请先选择", .parent = {}});
    EXPECT_EQ(box_window, ".__tk__messagebox");
}

TEST_F(MessageBoxTest, AnAnswersActionRunsBeforeTheReportsQueuedBehindItsBox) {
    // A delete to confirm, and two failure reports asked for while the question waits: their callers
    // go on at once, and the delete is done as soon as 是 is pressed, before the reports come up.
    std::vector<std::string> done;
    int asked = 0;
    rt->ui().after(0, [&] {
        ++asked;
        if (show_message(*rt, {.title = "确认", .text = "删除该记录？", .icon = "question", .type = "yesno", .parent = {}}) == "yes")
            done.push_back("已删除");
    });
    for (const std::string text : {"连接超时", "加载失败"})
        rt->ui().after(0, [&, text] {
            ++asked;
            show_message(*rt, {.title = "错误", .text = text, .icon = "error", .parent = {}});
            done.push_back("报告" + text);
        });
    std::vector<std::string> seen;  // each box, with what had been done when it was answered
    answer_each(seen, [&] { return asked == 3; }, [&] {
        std::string line = " after";
        for (const auto& d : done) line += " " + d;
        return line;
    });
    ASSERT_TRUE(pump_until([&] { return done.size() == 3 && rt->message_line().waiting.empty(); }));
    EXPECT_EQ(seen, (std::vector<std::string>{"确认|删除该记录？ after 报告连接超时 报告加载失败",
                                              "错误|连接超时 after 报告连接超时 报告加载失败 已删除",
                                              "错误|加载失败 after 报告连接超时 报告加载失败 已删除"}));
}

TEST_F(MessageBoxTest, TheSameBoxAskedWhileOneWaitsComesUpOnce) {
    const MessageBox timeout{.title = "错误", .text = "连接超时，请检查网络后重试", .icon = "error", .parent = {}};
    const MessageBox question{.title = "确认", .text = "删除该记录？", .icon = "question", .type = "yesno", .parent = {}};
    MessageBox warning = timeout, other_text = timeout;
    warning.icon = "warning";
    other_text.text = "居民列表加载失败";
    const struct {
        const char* what;
        std::vector<MessageBox> asked;
        std::vector<std::string> seen, answers;
    } cases[] = {
        {"a report asked again while it is shown", {timeout, timeout, timeout}, {"错误|连接超时，请检查网络后重试"},
         {"ok", "ok", "ok"}},
        {"a report asked again while it waits its turn", {question, timeout, timeout},
         {"确认|删除该记录？", "错误|连接超时，请检查网络后重试"}, {"ok", "ok", "yes"}},
        {"a question asked again", {question, question}, {"确认|删除该记录？"}, {"yes", "yes"}},
        {"boxes that differ in icon or text", {timeout, warning, other_text},
         {"错误|连接超时，请检查网络后重试", "错误|连接超时，请检查网络后重试", "错误|居民列表加载失败"}, {"ok", "ok", "ok"}},
    };
    std::vector<std::string> seen, answers;
    std::size_t asked = 0, to_ask = 0;
    answer_each(seen, [&] { return asked == to_ask; });  // once every box of the case is asked for
    for (const auto& c : cases) {
        seen.clear();
        answers.clear();
        asked = 0;
        to_ask = c.asked.size();
        for (const MessageBox& box : c.asked)
            rt->ui().after(0, [&, box] {
                ++asked;
                answers.push_back(show_message(*rt, box));
            });
        ASSERT_TRUE(pump_until([&] { return answers.size() == c.asked.size() && rt->message_line().waiting.empty(); }))
            << c.what;
        EXPECT_EQ(seen, c.seen) << c.what;
        // A caller of the same question gets the answer of the box that came up, of a report "ok".
        std::sort(answers.begin(), answers.end());
        EXPECT_EQ(answers, c.answers) << c.what;
    }
}

TEST_F(MessageBoxTest, ABoxComesUpAboveAnAlwaysOnTopWindowAndEscapeAnswersIt) {
    // A full-screen window that stays above the others (统计大屏), with the keyboard, closed by Escape.
    const Widget holder = create(rt->root(), "frame");
    const Widget screen(*rt, holder.path() + ".screen");
    rt->call({"toplevel", screen.path()});
    rt->call({"wm", "geometry", screen.path(), "1600x1000+0+0"});
    rt->call({"wm", "attributes", screen.path(), "-topmost", 1});
    bool closed = false;
    screen.bind("<Escape>", [&](const auto&) { closed = true; });
    settle();
    rt->call({"focus", "-force", screen.path()});
    settle();

    std::string box;
    when([&] {
        const auto up = shown();
        return !up.empty() && keyboard_in(box = up.front());
    }, [&] {
        EXPECT_TRUE(above(box, screen.path()));
        // What keeps it above an always-on-top window where a window manager stacks them.
        EXPECT_EQ(rt->call({"wm", "attributes", box, "-topmost"}).text(), "1");
        press_key("Escape");
    });
    EXPECT_EQ(show_message(*rt, {.title = "错误", .text = "连接超时", .icon = "error", .parent = "."}), "ok");
    EXPECT_FALSE(closed);
}

TEST_F(MessageBoxTest, ABoxTakesTheKeyboardAndKeepsIt) {
    // A form where the clerk types, and a box that comes up late.
    const struct {
        const char* what;
        bool form_goes_first;    // the window that had the keyboard is gone when the box comes up
        bool clicked_below;      // the window it blocks gets the keyboard (a click there, with a window manager)
        const char* key;
        const char* answer;
    } cases[] = {
        {"shown while the clerk types in a form", false, false, "Return", "yes"},
        {"shown just after the form that had the keyboard went", true, false, "Return", "yes"},
        {"the window it blocks was clicked", false, true, "Escape", "no"},
    };
    for (const auto& c : cases) {
        const ModalWindow form(rt->root(), "新增居民", 400, 300);
        const Widget entry = create(form.window(), "ttk::entry");
        entry.pack();
        settle();
        rt->call({"focus", "-force", entry.path()});
        settle();
        ASSERT_TRUE(keyboard_in(form.window().path())) << c.what;
        if (c.form_goes_first) form.close();

        std::string box;
        when([&] {
            const auto up = shown();
            return !up.empty() && keyboard_in(box = up.front());
        }, [&] {
            if (!c.clicked_below) return press_key(c.key);
            rt->call({"focus", "-force", entry.path()});
            when([&] { return keyboard_in(box); }, [&] { press_key(c.key); });
        });
        EXPECT_EQ(show_message(*rt, {.title = "完成", .text = "附件已上传，是否继续？", .icon = "question", .type = "yesno", .parent = {}}),
                  c.answer)
            << c.what;
        form.close();
        settle();
    }
}

TEST_F(MessageBoxTest, ABoxOverAFileChooserGivesTheGrabBackToTheChooser) {
    const ModalWindow form(rt->root(), "导出", 500, 400);
    settle();
    const auto grab = [this] { return rt->call({"grab", "current"}).text(); };
    // A report comes up over the chooser (Tk's own file dialog, which grabs by itself) and is answered.
    std::string chooser, grab_after_box;
    when_up(".__tk_filedialog", [&](const std::string& dialog) {
        chooser = dialog;
        rt->ui().after(0, [&] {
            show_message(*rt, {.title = "错误", .text = "连接超时", .icon = "error", .parent = {}});
            when([&] { return exists(*rt, chooser) && !grab().empty(); }, [&] {
                grab_after_box = grab();
                rt->call({chooser + ".contents.f2.cancel", "invoke"});
            });
        });
        when_up(".__tk__messagebox", [&](const std::string& box) { rt->call({box + ".ok", "invoke"}); });
    });
    EXPECT_FALSE(choose_save(form.window(), "保存", "名单.xlsx"));
    EXPECT_FALSE(chooser.empty());
    EXPECT_EQ(grab_after_box, chooser);
    EXPECT_TRUE(pump_until([&] { return grab() == form.window().path(); })) << grab();
    form.close();
}

TEST_F(MessageBoxTest, WhatTheProgramBringsUpByItselfWaitsForTheWindowsThatHoldTheInputOrStayOnTop) {
    const struct {
        const char* what;
        std::function<Widget()> block;  // the window it waits for
    } cases[] = {
        {"a full-screen window that stays above the others (统计大屏)", [this] {
             const Widget screen(*rt, rt->child_path("."));
             rt->call({"toplevel", screen.path()});
             rt->call({"wm", "attributes", screen.path(), "-topmost", 1});
             rt->call({"wm", "geometry", screen.path(), "1600x1000+0+0"});
             settle();
             return screen;
         }},
        {"a form whose card in front went without closing", [this] {
             const ModalWindow dossier(rt->root(), "一户一档", 500, 400);
             const ModalWindow card(dossier.window(), "人员卡片", 300, 200);
             settle();
             card.window().destroy();  // with the page that opened it
             return dossier.window();
         }},
    };
    for (const auto& c : cases) {
        const Widget blocking = c.block();
        bool ran = false, ran_over_it = false;
        when_nothing_waits(*rt, [&] {
            ran = true;
            ran_over_it = blocking.exists();
        });
        settle();
        blocking.destroy();
        EXPECT_TRUE(pump_until([&] { return ran; })) << c.what;
        EXPECT_FALSE(ran_over_it) << c.what;
    }
}

}  // namespace
}  // namespace vamor::client::tk::test
