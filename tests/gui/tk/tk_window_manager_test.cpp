// The keyboard stays with the window in front under a window manager (openbox), with the clerk's
// real mouse and keys: a click on a window that a box or a form blocks brings the holder back to
// the front with the keyboard; a form shown again keeps its cursor; a dialog the program opens by
// itself never comes up behind an always-on-top window.
#include <chrono>
#include <memory>

#include "client/tk/message_box.hpp"
#include "client/tk/modal_window.hpp"
#include "gui/tk/real_input.hpp"

namespace vamor::client::tk::test {
namespace {

class KeyboardUnderAWindowManager : public WindowManagerTest {
protected:
    void SetUp() override {
        WindowManagerTest::SetUp();
        rt->call({"wm", "geometry", ".", "900x600+0+0"});
        // A spot of the main window that no form covers, to click on.
        corner = create(rt->root(), "label", {"-text", "户籍户"});
        corner.place({"-x", 10, "-y", 560});
        ASSERT_TRUE(pump_until([&] { return rt->call({"winfo", "viewable", corner.path()}).text() == "1"; }));
        // The clerk works in the main window.
        click(*rt, corner.path());
        ASSERT_TRUE(pump_until([&] { return keyboard_window(*rt) == "."; })) << keyboard_window(*rt);
    }
    struct Form {
        std::unique_ptr<ModalWindow> window;
        std::vector<Widget> entries;
        const std::string& path() const { return window->window().path(); }
    };
    Form open_form(const Widget& over, const std::string& title, int fields = 1) const {
        Form f{std::make_unique<ModalWindow>(over, title, 400, 300), {}};
        for (int i = 0; i < fields; ++i) {
            f.entries.push_back(create(f.window->window(), "ttk::entry"));
            f.entries.back().pack({"-pady", 8});
        }
        return f;
    }
    bool shown(const std::string& window) const {
        return exists(*rt, window) && rt->call({"winfo", "ismapped", window}).text() == "1";
    }
    bool above(const std::string& upper, const std::string& lower) const {
        return rt->call({"wm", "stackorder", upper, "isabove", lower}).text() == "1";
    }
    // Waits until the keys typed on the keyboard land in `entry`.
    bool typed_lands_in(const Widget& entry, const std::string& text) const {
        const std::string before = entry.call({"get"}).text();
        // Once the keyboard has reached the field (the window manager gives it to the window first)
        // and stays there: the window manager may still be answering the click that moved it.
        const std::string window = rt->call({"winfo", "toplevel", entry.path()}).text();
        const auto there = [&] { return rt->call({"focus"}).text() == entry.path() && keyboard_window(*rt) == window; };
        for (int looks = 0; looks < 100 && pump_until(there); ++looks) {
            const auto since = std::chrono::steady_clock::now();
            pump_until([&] { return !there() || std::chrono::steady_clock::now() - since > std::chrono::milliseconds(300); });
            if (there()) break;
        }
        type_on_keyboard(*rt, text);
        const bool landed = pump_until([&] { return entry.call({"get"}).text() == before + text; });
        if (!landed)
            ADD_FAILURE() << "typed " << text << " with the keyboard at " << keyboard_window(*rt) << " (" << rt->call({"focus"}).text()
                          << "), " << entry.path() << " reads " << entry.call({"get"}).text();
        return landed;
    }
    Widget corner;
};

TEST_F(KeyboardUnderAWindowManager, AClickOnAWindowThatIsBlockedBringsTheHolderBackWithTheKeyboard) {
    // A box over a form answers Escape and Enter after a click on the main window behind them.
    for (const char* key : {"Escape", "Return"}) {
        const Form form = open_form(rt->root(), "新增居民");
        ASSERT_TRUE(pump_until([&] { return keyboard_window(*rt) == form.path(); })) << key;
        std::string box;
        bool clicked = false;
        std::function<void()> after_box = [&] {
            for (const auto& w : descendants(*rt, "."))
                if (w.ends_with(".__tk__messagebox") && shown(w) && keyboard_window(*rt) == w) box = w;
            if (box.empty()) return void(rt->ui().after(20, after_box));
            click(*rt, corner.path());
            clicked = true;
            // The keyboard went to the main window; it comes back to the box, which is in front.
            rt->ui().after(20, [&] {
                if (!pump_until([&] { return keyboard_window(*rt) == box; })) ADD_FAILURE() << key << ": " << keyboard_window(*rt);
                press_on_keyboard(*rt, key);
            });
        };
        rt->ui().after(20, after_box);
        const std::string answer = show_message(
            *rt, {.title = "确认", .text = "放弃已填写的内容？", .icon = "question", .type = "yesno", .parent = form.path(),
                  .default_button = "yes"});
        EXPECT_TRUE(clicked) << key;
        EXPECT_EQ(answer, std::string(key) == "Escape" ? "no" : "yes") << key;
        form.window->close();
        settle();
    }

    // Keys typed in a form after a click on the main window behind it land in the form.
    {
        const Form form = open_form(rt->root(), "新增户籍户");
        ASSERT_TRUE(pump_until([&] { return keyboard_window(*rt) == form.path(); }));
        EXPECT_TRUE(typed_lands_in(form.entries[0], "ab"));
        click(*rt, corner.path());
        EXPECT_TRUE(pump_until([&] { return keyboard_window(*rt) == form.path(); })) << keyboard_window(*rt);
        EXPECT_TRUE(typed_lands_in(form.entries[0], "cd")) << form.entries[0].call({"get"}).text();
        form.window->close();
        settle();
    }

    // A window that does not hold the input (湘医保 筛选与导出), clicked while a card holds it, does
    // not come over the card.
    {
        Widget filter(*rt, rt->child_path("."));
        rt->call({"toplevel", filter.path()});
        rt->call({"wm", "title", filter.path(), "湘医保 · 筛选与导出"});
        rt->call({"wm", "geometry", filter.path(), "500x400+950+100"});
        const Widget list = create(filter, "label", {"-text", "名单"});
        list.pack({"-fill", "both", "-expand", 1});
        ASSERT_TRUE(pump_until([&] { return shown(filter.path()); }));
        const Form card = open_form(rt->root(), "人员卡片");
        ASSERT_TRUE(pump_until([&] { return keyboard_window(*rt) == card.path(); }));
        click(*rt, list.path());
        EXPECT_TRUE(pump_until([&] { return keyboard_window(*rt) == card.path() && above(card.path(), filter.path()); }))
            << "the keyboard is at " << keyboard_window(*rt) << ", the stacking order " << rt->call({"wm", "stackorder", "."}).text();
        EXPECT_TRUE(typed_lands_in(card.entries[0], "ef")) << card.entries[0].call({"get"}).text();
        card.window->close();
        filter.destroy();
    }
    EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST_F(KeyboardUnderAWindowManager, AFormShownAgainKeepsTheCursorWhereTheClerkLeftIt) {
    const Form form = open_form(rt->root(), "新增户籍户", 2);
    ASSERT_TRUE(pump_until([&] { return rt->call({"focus"}).text() == form.entries[0].path(); }));
    click(*rt, form.entries[1].path());
    ASSERT_TRUE(pump_until([&] { return rt->call({"focus"}).text() == form.entries[1].path(); }));
    // Minimised with the main window, and restored.
    rt->call({"wm", "iconify", "."});
    ASSERT_TRUE(pump_until([&] { return !shown(form.path()); }));
    rt->call({"wm", "deiconify", "."});
    ASSERT_TRUE(pump_until([&] { return shown(form.path()) && keyboard_window(*rt) == form.path(); }))
        << keyboard_window(*rt);
    EXPECT_TRUE(typed_lands_in(form.entries[1], "12")) << form.entries[1].call({"get"}).text();
    EXPECT_EQ(form.entries[0].call({"get"}).text(), "");
    form.window->close();
}

TEST_F(KeyboardUnderAWindowManager, ADialogTheProgramOpensByItselfNeverComesUpBehindAnAlwaysOnTopWindow) {
    // The full-screen 统计大屏 stays above the other windows and closes on Escape.
    const Widget holder = create(rt->root(), "frame");
    const Widget screen(*rt, holder.path() + ".screen");
    rt->call({"toplevel", screen.path()});
    rt->call({"wm", "attributes", screen.path(), "-topmost", 1});
    rt->call({"wm", "geometry", screen.path(), "1600x1000+0+0"});
    screen.bind("<Escape>", [screen](const auto&) { screen.destroy(); });
    ASSERT_TRUE(pump_until([&] { return shown(screen.path()); }));
    click(*rt, screen.path());
    ASSERT_TRUE(pump_until([&] { return keyboard_window(*rt) == screen.path(); })) << keyboard_window(*rt);

    // 发现新版本 is asked for meanwhile.
    Form offer;
    when_nothing_waits(*rt, [&] { offer = open_form(rt->root(), "发现新版本"); });
    settle();
    press_on_keyboard(*rt, "Escape");
    ASSERT_TRUE(pump_until([&] { return !exists(*rt, screen.path()); })) << "Escape did not reach 统计大屏";
    ASSERT_TRUE(pump_until([&] { return offer.window && shown(offer.path()) && keyboard_window(*rt) == offer.path(); }))
        << keyboard_window(*rt);
    EXPECT_TRUE(above(offer.path(), "."));
    EXPECT_TRUE(typed_lands_in(offer.entries[0], "ok"));
    offer.window->close();
}

}  // namespace
}  // namespace vamor::client::tk::test
