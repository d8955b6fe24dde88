// The keyboard and the page in view, on a real main page over the real service: a page switch
// takes the main window's keyboard to the page shown (its search field, else the page itself), a
// window in front keeps it meanwhile, and the keyboard given back to the main window lands on the
// page in view, never in a page switched away from.
#include <string>
#include <vector>

#include "client/pages/households_residents/house_form.hpp"
#include "gui/households_residents/register_gui_fixture.hpp"
#include "gui/tk/typing.hpp"

namespace vamor::client::tk::test {
namespace {

class PageKeyboardTest : public RegisterGuiTest {
protected:
    // Runs the loop until what is due now and on the next idle turn has run (a page laid out, the
    // keys queued so far handled).
    void next_turn() {
        bool done = false;
        rt->ui().defer([&] { done = true; });
        ASSERT_TRUE(pump_until([&] { return done; }));
    }
    // Keys as the keyboard sends them: to the window that has the keyboard, which hands them to
    // its focus.
    void keyboard_types(const std::string& text) {
        type_keys(*rt, ".", text);
        next_turn();
    }
    // Shows the page of `kind` and waits until it is on the screen.
    void show(const std::string& kind) {
        ASSERT_TRUE(page->show_kind(kind)) << kind;
        ASSERT_TRUE(pump_until([&] { return rt->call({"winfo", "viewable", page->pages.at(kind).path()}).text() == "1"; }));
        next_turn();
    }
    // Whether the keyboard comes to `widget`.
    bool keyboard_comes_to(const std::string& widget) {
        return pump_until([&] { return focus() == widget; });
    }
    std::string search_of(const std::string& kind) { return page->search_fields.at(kind).path(); }
    std::string text_of(const std::string& entry) { return rt->call({entry, "get"}).text(); }
    std::string focus() { return rt->call({"focus"}).text(); }
};

// Typed into a page's search, then another page shown: what is typed next lands in the page in
// view (its search field, or nowhere on a page without one), and the page left keeps its text.
TEST_F(PageKeyboardTest, ThePageSwitchTakesTheKeyboardToThePageShown) {
    struct Case {
        std::string from, to;
    };
    for (const Case& c : {Case{"residents", "households"}, Case{"households", "party_members"},
                          Case{"party_members", "visits"}, Case{"visits", "residents"}, Case{"disputes", "workbench"}}) {
        SCOPED_TRACE(c.from + " → " + c.to);
        show(c.from);
        const std::string left = search_of(c.from);
        ASSERT_TRUE(pump_until([&] { return rt->call({"winfo", "viewable", left}).text() == "1"; }));
        rt->call({"focus", "-force", left});  // the clerk clicks into the search
        rt->call({left, "delete", 0, "end"});
        keyboard_types("abc");
        ASSERT_EQ(text_of(left), "abc");

        show(c.to);
        const bool searches = page->search_fields.count(c.to) > 0;
        const std::string target = searches ? search_of(c.to) : page->pages.at(c.to).path();
        EXPECT_TRUE(keyboard_comes_to(target)) << focus();
        if (searches) rt->call({target, "delete", 0, "end"});
        keyboard_types("xyz");
        EXPECT_EQ(text_of(left), "abc");
        if (searches) {
            EXPECT_EQ(text_of(target), "xyz");
        }
    }
}

// A page switch behind a form (a figure's drill-down, a to-do opened by a timer): the form keeps
// the keyboard; when it closes the keyboard goes to the page now in view, not back into the page
// it was taken from.
TEST_F(PageKeyboardTest, TheKeyboardGivenBackLandsOnThePageInView) {
    show("households");
    ASSERT_TRUE(keyboard_comes_to(search_of("households")));
    const std::string building = page->filter_vars.at("households").building->widget().path();
    rt->call({"focus", "-force", building});  // the clerk clicks into the building filter
    keyboard_types("1");
    ASSERT_EQ(text_of(building), "1");

    house_form(*page);
    std::string form;
    ASSERT_TRUE(pump_until([&] { return !(form = window_titled("新增房屋")).empty() && focus().starts_with(form); }));
    show("residents");
    EXPECT_TRUE(focus().starts_with(form)) << focus();

    rt->call({"event", "generate", focus(), "<KeyPress>", "-keysym", "Escape"});  // the form closes untouched
    ASSERT_TRUE(pump_until([&] { return gone(form); }));
    EXPECT_TRUE(keyboard_comes_to(search_of("residents"))) << focus();
    keyboard_types("xyz");
    EXPECT_EQ(text_of(building), "1");
    EXPECT_EQ(text_of(search_of("residents")), "xyz");
}

}  // namespace
}  // namespace vamor::client::tk::test
