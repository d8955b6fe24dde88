// Who gets the keyboard, under Xvfb without a window manager, with the clerk's real keys: a window
// given the grab gets it wherever the pointer is; none takes it from another program; a window that
// gives it back never gives it to a field out of view.
#include <memory>

#include "client/tk/message_box.hpp"
#include "client/tk/modal_window.hpp"
#include "gui/tk/real_input.hpp"

namespace vamor::client::tk::test {
namespace {

class KeyboardTest : public TkTest {
protected:
    void SetUp() override {
        TkTest::SetUp();
        rt->call({"wm", "geometry", ".", "900x600+0+0"});
        settle();
    }
    // A form with one entry, as the program opens it by itself (发现新版本) or the clerk by a button.
    struct Form {
        std::unique_ptr<ModalWindow> window;
        Widget entry;
    };
    Form open_form(const Widget& over, const std::string& title) const {
        Form f{std::make_unique<ModalWindow>(over, title, 400, 300), {}};
        f.entry = create(f.window->window(), "ttk::entry");
        f.entry.pack();
        return f;
    }
    std::vector<std::string> boxes;  // the titles of the boxes answered
    std::string grab() const { return rt->call({"grab", "current"}).text(); }
    // Waits until the keys typed now on the keyboard land in `entry`.
    bool typed_lands_in(const Widget& entry, const std::string& text) const {
        const std::string before = entry.call({"get"}).text();
        type_on_keyboard(*rt, text);
        return pump_until([&] { return entry.call({"get"}).text() == before + text; });
    }
};

TEST_F(KeyboardTest, AWindowGivenTheGrabGetsTheKeyboardWhereverThePointerIs) {
    // 发现新版本 comes up by itself while no window has the keyboard and the pointer is off the
    // program's windows; 加密备份 is opened from it and closed again.
    keyboard_nowhere(*rt);
    Form offer;
    when_nothing_waits(*rt, [&] { offer = open_form(rt->root(), "发现新版本"); });
    ASSERT_TRUE(pump_until([&] { return offer.window && grab() == offer.window->window().path(); }));
    EXPECT_TRUE(pump_until([&] { return keyboard_window(*rt) == offer.window->window().path(); }))
        << "the keyboard is at " << keyboard_window(*rt);
    EXPECT_TRUE(typed_lands_in(offer.entry, "ab")) << offer.entry.call({"get"}).text();

    const Form backup = open_form(offer.window->window(), "加密备份");
    ASSERT_TRUE(pump_until([&] { return grab() == backup.window->window().path(); }));
    move_pointer(*rt, 1599, 999);
    backup.window->close();
    EXPECT_TRUE(pump_until([&] { return grab() == offer.window->window().path(); }));
    EXPECT_TRUE(typed_lands_in(offer.entry, "cd")) << offer.entry.call({"get"}).text();
    offer.window->close();
    EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST_F(KeyboardTest, NoWindowTakesTheKeyboardFromAnotherProgram) {
    // The 医保 browser window is another program: the clerk types a password there while a box or a
    // form of this program comes up or goes.
    const struct {
        const char* what;
        std::function<void()> act;
    } cases[] = {
        {"a box comes up", [this] {
             answer_message_boxes(*rt, boxes);
             show_message(*rt, {.title = "错误", .text = "登录已失效", .icon = "error", .parent = {}});
             EXPECT_EQ(boxes, std::vector<std::string>{"错误"});
         }},
        {"a form the program opens by itself", [this] {
             Form f;
             when_nothing_waits(*rt, [&] { f = open_form(rt->root(), "发现新版本"); });
             ASSERT_TRUE(pump_until([&] { return f.window && grab() == f.window->window().path(); }));
             settle();
             f.window->close();
         }},
        {"a form closes over the form behind it", [this] {
             const Form behind = open_form(rt->root(), "一户一档");
             const Form card = open_form(behind.window->window(), "人员卡片");
             ASSERT_TRUE(pump_until([&] { return grab() == card.window->window().path(); }));
             card.window->close();
             ASSERT_TRUE(pump_until([&] { return grab() == behind.window->window().path(); }));
             behind.window->close();
         }},
    };
    for (const auto& c : cases) {
        const OtherProgramWindow browser(*rt);
        ASSERT_TRUE(browser.has_keyboard()) << c.what;
        c.act();
        settle();
        EXPECT_TRUE(browser.has_keyboard()) << c.what << ": the keyboard is at " << keyboard_window(*rt);
    }
    EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST_F(KeyboardTest, AWindowGivesTheKeyboardBackToItsWindowNotToAFieldOutOfView) {
    // The clerk typed in a page's search field, then switched pages: that page is not in view.
    const Widget page = create(rt->root(), "frame");
    page.pack();
    const Widget search = create(page, "ttk::entry");
    search.pack();
    settle();
    rt->call({"focus", "-force", search.path()});
    ASSERT_TRUE(pump_until([&] { return rt->call({"focus"}).text() == search.path(); }));
    rt->call({"pack", "forget", page.path()});
    const Widget other_page = create(rt->root(), "frame", {"-width", 400, "-height", 300});
    other_page.pack();
    settle();

    const Form form = open_form(rt->root(), "新增户籍户");
    ASSERT_TRUE(pump_until([&] { return keyboard_window(*rt) == form.window->window().path(); }));
    form.window->close();
    EXPECT_TRUE(pump_until([&] { return keyboard_window(*rt) == "."; })) << "the keyboard is at " << keyboard_window(*rt);
    type_on_keyboard(*rt, "xyz");
    settle();
    EXPECT_EQ(search.call({"get"}).text(), "");
    EXPECT_EQ(rt->call({"focus"}).text(), ".");
}

}  // namespace
}  // namespace vamor::client::tk::test
