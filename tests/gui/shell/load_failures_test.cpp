// Pages visited while the service is gone, on a real main page: the box of each failed load names
// the page that failed, and a page failing again while its box still waits brings no second box.
#include <functional>
#include <string>
#include <vector>

#include "client/tk/message_box.hpp"
#include "gui/village_affairs/village_gui_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

class LoadFailuresTest : public VillageGuiTest {
protected:
    // Runs `step` on the event loop once `ready()` holds. The steps go on while a box waits for
    // its answer, as the clerk's visits do while the failures of slow loads come in one by one.
    void once(std::function<bool()> ready, std::function<void()> step) {
        rt->ui().after(10, [this, ready = std::move(ready), step = std::move(step)]() mutable {
            if (!ready()) return once(std::move(ready), std::move(step));
            step();
        });
    }
    std::size_t boxes_asked() { return rt->message_line().waiting.size(); }
    // Not 居民: once the offline search is installed in the process, its list answers from the cache.
    const ListPage& houses() { return page->list_pages.at("houses"); }
};

TEST_F(LoadFailuresTest, EachFailedPageIsNamedOnceWhileItsBoxWaits) {
    sign_in();
    answers["错误"] = "hold";
    relay.reset();  // the service stops: every request is refused
    page->show_kind("houses");
    bool visited = false;
    once([&] { return boxes_asked() >= 1; }, [&] {
        page->show_kind("visits");
        once([&] { return boxes_asked() >= 2; }, [&] {
            // Back on 房屋: its load fails the same way again while its box is still up.
            const auto before = houses().load_seq;
            page->show_kind("houses");
            once([&, before] { return houses().load_seq > before && houses().shown_seq == houses().load_seq; }, [&] {
                page->show_kind("notices");
                once([&] { return boxes_asked() >= 3; }, [&] {
                    answers.erase("错误");
                    visited = true;
                });
            });
        });
    });
    // Another page's own work (a refresh on its timer) may fail too on a slow machine: its box
    // names that page. The pages visited are named once each, in turn.
    const std::string refused = "无法连接服务器，请检查网络与服务地址";
    const auto visited_pages = [&] {
        std::vector<std::string> named;
        for (const auto& b : boxes)
            if (b.find("房屋列表") != std::string::npos || b.find("巡查记录") != std::string::npos ||
                b.find("通知公告") != std::string::npos)
                named.push_back(b);
        return named;
    };
    ASSERT_TRUE(pump_until([&] { return visited && visited_pages().size() >= 3 && boxes_asked() == 0; }))
        << boxes.size() << " boxes";
    for (const auto& b : boxes) EXPECT_TRUE(b.starts_with("错误|") && b.ends_with("加载失败：" + refused)) << b;
    EXPECT_EQ(visited_pages(), (std::vector<std::string>{"错误|房屋列表加载失败：" + refused, "错误|巡查记录加载失败：" + refused,
                                                         "错误|通知公告加载失败：" + refused}));
}

}  // namespace
}  // namespace vamor::client::tk::test
