// Modal windows under Xvfb without a window manager: the window in front holds the input and, when
// it goes, gives it back to the window that held it before; Escape does what the title bar's close
// button does at the time; the cursor starts in the first field; Ctrl+A selects an entry's text.
#include "client/tk/inputs.hpp"
#include "client/tk/modal_window.hpp"
#include "client/tk/runtime.hpp"
#include "support/tk_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

class ModalWindowTest : public TkTest {
protected:
    void SetUp() override {
        TkTest::SetUp();
        rt->call({"wm", "geometry", ".", "900x600+0+0"});
        settle();
        // The clerk works in the main window: the application has the keyboard.
        rt->call({"focus", "-force", "."});
        settle();
    }
    std::string grab() const { return rt->call({"grab", "current"}).text(); }
    std::string focus() const { return rt->call({"focus"}).text(); }
    bool keyboard_in(const std::string& window) const {
        const std::string f = focus();
        return !f.empty() && rt->call({"winfo", "toplevel", f}).text() == window;
    }
    // A key pressed and released where the keyboard is (no release when the press closed its window).
    void press(const std::string& keysym, const std::string& state = "0") const {
        const std::string target = focus().empty() ? "." : focus();
        for (const char* event : {"<KeyPress>", "<KeyRelease>"})
            if (rt->call({"winfo", "exists", target}).text() == "1")
                rt->call({"event", "generate", target, event, "-keysym", keysym, "-state", state});
    }
};

TEST_F(ModalWindowTest, TheWindowInFrontGivesTheInputBackToTheWindowThatHeldItWhenItGoes) {
    const struct {
        const char* what;
        std::function<void(const ModalWindow&)> take_away;
    } cases[] = {
        {"closed", [](const ModalWindow& card) { card.close(); }},
        {"destroyed with the page that opened it", [](const ModalWindow& card) { card.window().destroy(); }},
        {"closed by Escape", [this](const ModalWindow&) { press("Escape"); }},
    };
    for (const auto& c : cases) {
        const ModalWindow dossier(rt->root(), "一户一档", 600, 400);
        const Widget search = create(dossier.window(), "ttk::entry");
        search.pack();
        ASSERT_TRUE(pump_until([&] { return grab() == dossier.window().path() && focus() == search.path(); })) << c.what;

        const ModalWindow card(dossier.window(), "人员卡片", 400, 300);
        const Widget phone = create(card.window(), "ttk::entry");
        phone.pack();
        ASSERT_TRUE(pump_until([&] { return grab() == card.window().path() && focus() == phone.path(); })) << c.what;

        c.take_away(card);
        EXPECT_TRUE(pump_until([&] { return !card.window().exists() && grab() == dossier.window().path(); }))
            << c.what << ": the grab is with \"" << grab() << "\"";
        EXPECT_TRUE(pump_until([&] { return focus() == search.path(); })) << c.what << ": the keyboard is at " << focus();
        dossier.close();
        EXPECT_TRUE(pump_until([&] { return grab().empty(); })) << c.what;
        settle();
    }
}

TEST_F(ModalWindowTest, EscapeDoesWhatTheCloseButtonDoesNow) {
    const ModalWindow form(rt->root(), "恢复备份", 400, 300);
    const Widget password = create(form.window(), "ttk::entry");
    password.pack();
    ASSERT_TRUE(pump_until([&] { return focus() == password.path(); }));

    // While its work runs, the close button rings the bell instead: so does Escape.
    const Obj close_request = rt->call({"wm", "protocol", form.window().path(), "WM_DELETE_WINDOW"});
    rt->call({"wm", "protocol", form.window().path(), "WM_DELETE_WINDOW", Obj::list({"bell"})});
    press("Escape");
    settle();
    EXPECT_TRUE(form.window().exists());

    int asked = 0;
    form.on_close_request([&] { ++asked; });
    press("Escape");
    settle();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(form.window().exists());

    rt->call({"wm", "protocol", form.window().path(), "WM_DELETE_WINDOW", close_request});
    press("Escape");
    EXPECT_TRUE(pump_until([&] { return !form.window().exists(); }));
    EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST_F(ModalWindowTest, TheCursorStartsInTheFirstFieldThatTakesInput) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::vector<Obj>>> made;  // widget type and options, in order
        int first;  // the index of the field with the cursor; -1: the window itself
    } cases[] = {
        {"after a label and before another entry", {{"label", {"-text", "姓名"}}, {"ttk::entry", {}}, {"entry", {}}}, 1},
        {"a disabled entry and a read-only one are passed",
         {{"ttk::entry", {"-state", "disabled"}}, {"ttk::entry", {"-state", "readonly"}}, {"ttk::combobox", {"-state", "readonly"}}},
         2},
        {"a read-only text is passed", {{"text", {"-state", "disabled"}}, {"entry", {"-state", "readonly"}}, {"text", {}}}, 2},
        {"a form without fields", {{"label", {"-text", "要关闭窗口吗？"}}, {"ttk::button", {"-text", "取消"}}}, -1},
    };
    for (const auto& c : cases) {
        const ModalWindow form(rt->root(), "新增户籍户", 400, 300);
        // Inside a frame, as a form lays its fields out.
        const Widget box = create(form.window(), "frame");
        box.pack();
        std::vector<std::string> made;
        for (const auto& [type, options] : c.made) {
            Objv words{Obj(type), Obj(rt->child_path(box.path()))};
            words.insert(words.end(), options.begin(), options.end());
            rt->call(words);
            rt->call({"pack", words[1]});
            made.push_back(words[1].text());
        }
        const std::string wanted = c.first < 0 ? form.window().path() : made.at(static_cast<std::size_t>(c.first));
        EXPECT_TRUE(pump_until([&] { return focus() == wanted; })) << c.what << ": the keyboard is at " << focus();
        // Typed keys go there.
        if (rt->call({"winfo", "class", wanted}).text() == "TEntry") {
            for (const char* key : {"a", "b"}) press(key);
            EXPECT_EQ(rt->call({wanted, "get"}).text(), "ab") << c.what;
        }
        form.close();
        settle();
    }
    // A picker's empty search field shows its placeholder (read-only until it has the keyboard):
    // it is the first field, not the drop-down after it.
    const ModalWindow picker(rt->root(), "从居民选择", 400, 300);
    const Entry search(picker.window(), "姓名/身份证");
    search.widget().pack();
    const ComboBox kind(picker.window(), {"退役军人", "现役军人"}, true);
    kind.widget().pack();
    EXPECT_TRUE(pump_until([&] { return focus() == search.widget().path(); })) << "the keyboard is at " << focus();
    settle();  // the keyboard's arrival, which takes the placeholder away
    for (const char* key : {"a", "b"}) press(key);
    EXPECT_EQ(search.value(), "ab");
    EXPECT_EQ(kind.value(), "退役军人");
    picker.close();
}

TEST_F(ModalWindowTest, CtrlASelectsTheWholeTextOfAnEntry) {
    for (const char* type : {"entry", "ttk::entry", "ttk::combobox"}) {
        const Widget entry = create(rt->root(), type);
        entry.pack();
        entry.call({"insert", 0, "王建国 430521"});
        entry.call({"icursor", 2});
        rt->call({"focus", "-force", entry.path()});
        settle();
        press("a", "4");  // Control
        EXPECT_EQ(entry.call({"selection", "present"}).text(), "1") << type;
        EXPECT_EQ(entry.call({"index", "sel.first"}).text(), "0") << type;
        EXPECT_EQ(entry.call({"index", "sel.last"}).text(), "10") << type;
        EXPECT_EQ(entry.call({"get"}).text(), "王建国 430521") << type;
        entry.destroy();
    }
}

}  // namespace
}  // namespace vamor::client::tk::test
