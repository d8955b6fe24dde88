// Loads that fail while the clerk is elsewhere, on a real main page over the real service (through
// a relay that holds a load back and then fails it): the page says it loads, then that it failed,
// on its own status line over an empty table; a box says so only while that page is in view and no
// window waits for the clerk (once the form in front closes), never over another page or a form
// being typed in; and a failure that repeats while its box is up brings no second box.
#include <functional>
#include <string>
#include <vector>

#include "client/shell/action_names.hpp"
#include "client/tk/message_box.hpp"
#include "gui/village_affairs/village_gui_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

const std::string kTimeout = "连接超时，请检查网络后重试";
const std::string kFailed = "户籍户列表加载失败：" + kTimeout;

class LoadFailuresTest : public VillageGuiTest {
protected:
    ListPage& households() { return page->list_pages.at("households"); }
    std::string status() { return households().page_label->cget("-text"); }
    bool shown() { return households().shown_seq == households().load_seq && !households().tree.filling(); }
    std::size_t boxes_asked() { return rt->message_line().waiting.size(); }
    std::size_t put_off() { return rt->message_line().put_off.size(); }
    // Runs `step` on the event loop once `ready()` holds: the test goes on while a box it holds
    // waits for its answer (its caller waits in a loop of its own).
    void once(std::function<bool()> ready, std::function<void()> step) {
        rt->ui().after(10, [this, ready = std::move(ready), step = std::move(step)]() mutable {
            if (!ready()) return once(std::move(ready), std::move(step));
            step();
        });
    }
    std::string focus_window() {
        const std::string focus = rt->call({"focus"}).text();
        return focus.empty() ? std::string() : rt->call({"winfo", "toplevel", focus}).text();
    }
};

// The list's load is held back, the clerk does something meanwhile, then the load times out.
TEST_F(LoadFailuresTest, AFailedLoadShowsOnItsPageAndIsBoxedOnlyInViewWithNothingWaiting) {
    const struct Case {
        std::string what;
        std::function<void()> meanwhile;  // while the load is held
        bool boxed_at_once;
    } cases[] = {
        {"in view", [] {}, true},
        {"left for another page", [this] { ASSERT_TRUE(page->show_kind("visits")); }, false},
        {"behind a form",
         [this] {
             page->run_action(action::add_item, "households");
             ASSERT_TRUE(pump_until([&] {
                 const std::string form = window_titled("新增户籍户");
                 return !form.empty() && focus_window() == form;
             }));
         },
         false},
    };
    sign_in();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(page->show_kind("households"));
        ASSERT_TRUE(pump_until([&] { return shown(); }));
        ASSERT_EQ(status().rfind("共 ", 0), 0u) << status();
        boxes.clear();

        relay->hold("/api/households", 0);
        load_list(*page, "households");
        EXPECT_EQ(status(), "加载中…");  // not the total of the load before, nor nothing
        c.meanwhile();
        const std::string form = window_titled("新增户籍户");
        relay->fail("/api/households", 504, kTimeout);
        relay->release("/api/households");
        ASSERT_TRUE(pump_until([&] { return shown(); }));
        // The page says it failed, over an empty table, not "共 0 条" as if empty.
        EXPECT_EQ(status(), kFailed);
        EXPECT_TRUE(households().tree.items().empty());
        if (c.boxed_at_once) {
            EXPECT_TRUE(box_shown("错误|" + kFailed));
        } else {
            EXPECT_EQ(boxes_asked(), 0u);
            if (!form.empty()) {
                // The form keeps the keyboard; the box waits until it is closed, the list in view.
                EXPECT_EQ(focus_window(), form);
                EXPECT_GE(put_off(), 1u);
                rt->call({"event", "generate", form, "<Escape>"});
                ASSERT_TRUE(pump_until([&] { return gone(form); }));
                EXPECT_TRUE(box_shown("错误|" + kFailed));
            } else {
                EXPECT_EQ(put_off(), 0u) << "a page left boxes nothing";
                // Coming back loads the page again: the service answers now, and nothing is boxed.
                relay->fail("/api/households", 0, "");
                ASSERT_TRUE(page->show_kind("households"));
                ASSERT_TRUE(pump_until([&] { return shown(); }));
                EXPECT_EQ(status().rfind("共 ", 0), 0u) << status();
                EXPECT_EQ(boxes_asked() + put_off(), 0u);
            }
        }
        relay->fail("/api/households", 0, "");
        ASSERT_TRUE(pump_until([&] { return boxes_asked() == 0; }));
        EXPECT_LE(boxes.size(), 1u);
    }
}

TEST_F(LoadFailuresTest, AFailureRepeatedWhileItsBoxIsUpIsBoxedOnce) {
    sign_in();
    ASSERT_TRUE(page->show_kind("households"));
    ASSERT_TRUE(pump_until([&] { return shown(); }));
    answers["错误"] = "hold";
    relay->fail("/api/households", 504, kTimeout);
    load_list(*page, "households");
    std::string second;  // the page's status line after the second failure
    std::size_t asked = 0, waiting = 0;
    bool done = false;
    once([&] { return boxes_asked() == 1; }, [&] {
        const auto before = households().load_seq;
        load_list(*page, "households");
        once([&, before] { return households().load_seq > before && shown(); }, [&] {
            second = status();
            asked = boxes_asked();
            waiting = put_off();
            answers.erase("错误");
            done = true;
        });
    });
    ASSERT_TRUE(pump_until([&] { return done && boxes_asked() == 0 && put_off() == 0; }));
    EXPECT_EQ(second, kFailed);
    EXPECT_EQ(asked, 1u);
    EXPECT_EQ(waiting, 0u);
    EXPECT_EQ(boxes, std::vector<std::string>{"错误|" + kFailed});
}

}  // namespace
}  // namespace vamor::client::tk::test
