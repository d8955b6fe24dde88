// Message boxes and file dialogs under Xvfb without a window manager: a box asked for while another
// waits for its answer comes up when that one is answered, and each answer goes to its own caller;
// a box and a file dialog belong to the window whose button asked for them and come up above it.
#include <map>
#include <utility>

#include "client/file_dialogs.hpp"
#include "client/tk/buttons.hpp"
#include "client/tk/message_box.hpp"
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
    // The weak-password question, then the update question and a late report asked while it waits.
    const std::vector<std::pair<std::string, std::string>> boxes{
        {"安全提示", "no"}, {"发现新版本", "yes"}, {"完成", "ok"}};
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
        if (answers.size() < boxes.size()) rt->ui().after(20, answer_next);
    };
    rt->ui().after(20, answer_next);
    ASSERT_TRUE(pump_until([&] { return answers.size() == boxes.size(); }));
    EXPECT_EQ(seen, (std::vector<std::string>{"安全提示", "发现新版本", "完成"}));
    EXPECT_EQ(most_at_once, 1u);
    EXPECT_EQ(answers, (std::map<std::string, std::string>{{"安全提示", "no"}, {"发现新版本", "yes"}, {"完成", "ok"}}));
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

}  // namespace
}  // namespace vamor::client::tk::test
