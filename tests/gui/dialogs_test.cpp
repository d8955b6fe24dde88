// The forms of every page as the dialog frame and its one way of saving on a worker make them, on
// a real main page over the real service (through a relay that can hold a save back): a form whose
// save runs cannot be left; typed input is not dropped unasked, by Escape or by the close button;
// a form left untouched closes at once; a save that ends after its form went still finishes.
#include <functional>
#include <string>
#include <vector>

#include "client/dialogs.hpp"
#include "client/pages/admin/admin_pages.hpp"
#include "client/pages/households_residents/house_form.hpp"
#include "client/pages/households_residents/household_form.hpp"
#include "client/pages/households_residents/resident_form.hpp"
#include "client/pages/households_residents/village_group_pages.hpp"
#include "client/pages/village_affairs/notice_page.hpp"
#include "gui/admin/admin_gui_fixture.hpp"
#include "gui/village_affairs/test_relay.hpp"

namespace vamor::client::tk::test {
namespace {

constexpr const char* kDropQuestion = "确认|放弃已填写的内容？";

class FormsTest : public AdminGuiTest {
protected:
    void SetUp() override {
        AdminGuiTest::SetUp();
        api().set_base(relay.url());
    }

    // A form as the clerk opens it: `open` brings it up, `fill` types what a save needs.
    struct Form {
        std::string title;
        std::function<void()> open;
        std::vector<std::string> typed;  // into its first inputs, in the order made
        std::string button;              // its main button
        std::string path;                // what its save sends
    };
    std::vector<Form> forms() {
        return {
            {"新增户籍户", [this] { household_form(*page); }, {"H-31", "孙三", "2.5"}, "保存",
             "/api/households"},
            {"新增居民", [this] { resident_form(*page); }, {"李四"}, "保存", "/api/residents"},
            {"新增村民小组", [this] { group_form(*page); }, {"七组"}, "保存", "/api/groups"},
            {"新增房屋", [this] { house_form(*page); }, {"1栋", "1单元", "101"}, "保存", "/api/houses"},
            {"发布通知", [this] { notice_form(*page); }, {"停水通知"}, "保存", "/api/notices"},
            {"登记调解/诉求",
             [this] {
                 ASSERT_TRUE(page->show_kind("disputes"));
                 invoke_button(page->pages.at("disputes").path(), "登记");
             },
             {"邻里纠纷"}, "保存", "/api/disputes"},
            {"修改密码", [this] { change_password_dialog(*page); }, {vamor::test::kAdminPassword, "Admin#Test2", "Admin#Test2"},
             "确定", "/api/me/password"},
        };
    }

    // The form titled `title` once it is on screen, the keyboard in its first field.
    std::string shown(const std::string& title) {
        std::string w;
        pump_until([&] {
            w = window_titled(title);
            const std::string focus = rt->call({"focus"}).text();
            return !w.empty() && focus.starts_with(w + ".") && rt->call({"winfo", "ismapped", focus}).text() == "1";
        });
        settle();  // what the window manager says of it is in
        return w;
    }
    // Escape where the keyboard is in `window`.
    void press_escape(const std::string& window) {
        rt->call({"focus", "-force", rt->call({"focus", "-lastfor", window})});
        rt->call({"event", "generate", rt->call({"focus"}), "<KeyPress>", "-keysym", "Escape"});
        settle();
    }
    // The close button of `window`'s title bar.
    void press_close(const std::string& window) {
        rt->call({"uplevel", "#0", rt->call({"wm", "protocol", window, "WM_DELETE_WINDOW"})});
        settle();
    }
    long asked() const { return std::count(boxes.begin(), boxes.end(), kDropQuestion); }

    TestRelay relay{server.port()};
};

// With the service holding the save back, neither Escape nor the close button leaves the form
// (the save would go on behind it unseen, the record made later without a word); the button says
// the save runs. The answer closes the form, the record saved.
TEST_F(FormsTest, AFormStaysWhileItsSaveRuns) {
    for (const Form& f : forms()) {
        f.open();
        const std::string w = shown(f.title);
        ASSERT_FALSE(w.empty()) << f.title;
        type_into(w, f.typed);
        const int before = relay.count(f.path);
        relay.hold(f.path, 0);
        invoke_button(w, f.button);
        ASSERT_TRUE(pump_until([&] { return relay.count(f.path) > before; })) << f.title;
        EXPECT_TRUE(has_text(w, "保存中…")) << f.title;
        press_escape(w);
        EXPECT_FALSE(gone(w)) << f.title << ": Escape left it while saving";
        press_close(w);
        EXPECT_FALSE(gone(w)) << f.title << ": the close button left it while saving";
        EXPECT_EQ(asked(), 0) << f.title;
        relay.release(f.path);
        EXPECT_TRUE(pump_until([&] { return gone(w); })) << f.title;
    }
    for (const char* saved : {"/api/households", "/api/houses", "/api/notices", "/api/disputes"})
        EXPECT_EQ(server.get(saved).json["items"].size(), 1u) << saved;
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), std::string("完成|密码已修改。若勾选了记住密码，下次登录将使用新密码。")), 1);
}

// A form with typed input asks before Escape or its close button throws it away: 否 (also what
// Enter answers) keeps the form as typed; 是 closes it. One left as it opened closes at once.
TEST_F(FormsTest, TypedInputIsNotDroppedUnasked) {
    answers["确认"] = "no";
    for (const Form& f : forms()) {
        f.open();
        std::string w = shown(f.title);
        ASSERT_FALSE(w.empty()) << f.title;
        const long before = asked();
        press_escape(w);
        EXPECT_TRUE(gone(w)) << f.title << ": an untouched form stays";
        EXPECT_EQ(asked(), before) << f.title;

        f.open();
        w = shown(f.title);
        type_into(w, f.typed);
        for (const bool escape : {true, false}) {
            const long asked_before = asked();
            if (escape)
                press_escape(w);
            else
                press_close(w);
            EXPECT_TRUE(pump_until([&] { return asked() > asked_before; })) << f.title;
            EXPECT_FALSE(gone(w)) << f.title;
            EXPECT_EQ(input_text(w, 0), f.typed.front()) << f.title;
        }
        EXPECT_TRUE(return_says_no(kDropQuestion, [&] { press_escape(w); })) << f.title;
        EXPECT_FALSE(gone(w)) << f.title;
        answers["确认"] = "yes";
        press_escape(w);
        EXPECT_TRUE(pump_until([&] { return gone(w); })) << f.title;
        answers["确认"] = "no";
    }
    EXPECT_TRUE(server.get("/api/households").json["items"].empty());
}

// A picker's search field showing its placeholder, the keyboard in it, is nothing typed: Escape
// closes the picker at once; a search typed is asked about like any input.
TEST_F(FormsTest, ASearchFieldShowingItsPlaceholderIsNothingTyped) {
    answers["确认"] = "no";
    const GroupFormView group = group_form(*page);
    const std::string w = shown("新增村民小组");
    for (const auto& b : descendants(*rt, group.pick_leader.path()))
        if (rt->call({"winfo", "class", b}).text() == "Button") rt->call({b, "invoke"});
    std::string picker;
    pump_until([&] {
        picker = window_titled("选择户籍户 → 填入组长");
        const std::string focus = rt->call({"focus"}).text();
        return !picker.empty() && !focus.empty() && rt->call({"winfo", "toplevel", focus}).text() == picker;
    });
    settle();
    ASSERT_FALSE(picker.empty());
    press_escape(picker);
    EXPECT_TRUE(gone(picker));
    EXPECT_EQ(asked(), 0);
    EXPECT_FALSE(gone(w));
    press_escape(w);
    EXPECT_TRUE(gone(w));
    EXPECT_EQ(asked(), 0);
}

// A save whose form went before the answer came (closed with what opened it) still finishes: the
// record is saved, and what follows a save (the list reloaded with it) happens all the same.
TEST_F(FormsTest, ASaveFinishesAfterItsFormWent) {
    const Form dispute = forms().at(5);
    ASSERT_EQ(dispute.title, "登记调解/诉求");
    dispute.open();
    const std::string w = shown(dispute.title);
    ASSERT_FALSE(w.empty());
    type_into(w, dispute.typed);
    relay.hold(dispute.path, 0);
    invoke_button(w, dispute.button);
    ASSERT_TRUE(pump_until([&] { return relay.count(dispute.path) > 0; }));
    rt->call({"destroy", w});
    relay.release(dispute.path);
    EXPECT_TRUE(pump_until([&] {
        const auto rows = rows_of(page_view("disputes"));
        return std::any_of(rows.begin(), rows.end(), [](const std::string& r) { return r.find("邻里纠纷") != std::string::npos; });
    }));
}

}  // namespace
}  // namespace vamor::client::tk::test
