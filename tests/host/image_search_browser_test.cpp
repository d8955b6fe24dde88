// 互联网找图 with a real browser host over fixture image sites on 127.0.0.1 (image_search_sites in
// client_settings.json): the encoded addresses asked for inside the page's frame, the browser kept
// over the frame as the window changes, one browser reused, the browser stepping aside while
// another page is shown or a dialog or message box is open, and its end with its main page.
#include <signal.h>

#include <httplib.h>

#include <mutex>

#include "client/pages/assistant_tools/image_search_page.hpp"
#include "client/themes.hpp"
#include "gui/assistant_tools/assistant_gui_fixture.hpp"
#include "host/host_fixture.hpp"
// Last: Xlib's macros clash with names of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace vamor::client::tk::test {
namespace {

using namespace std::chrono_literals;
using assistant::image_search_state;

// Answers every address with a small page and remembers what was asked for (path and query as sent).
class ImageSites {
public:
    ImageSites() {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            {
                const std::lock_guard lock(mutex_);
                asked_.push_back(req.target);
            }
            // One link over the whole page, opening a new window.
            res.set_content("<html><body><a href=\"/new\" target=\"_blank\" "
                            "style=\"position:fixed;left:0;top:0;right:0;bottom:0;display:block\">图片</a></body></html>",
                            "text/html; charset=utf-8");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~ImageSites() {
        server_.stop();
        thread_.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    bool was_asked(const std::string& target) const {
        const std::lock_guard lock(mutex_);
        return std::find(asked_.begin(), asked_.end(), target) != asked_.end();
    }

private:
    httplib::Server server_;
    mutable std::mutex mutex_;
    std::vector<std::string> asked_;
    int port_ = 0;
    std::thread thread_;
};

// A real click of the first mouse button at (x, y) on the screen.
void click_screen(int x, int y) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    XCloseDisplay(d);
}

class ImageSearchBrowserTest : public AssistantGuiTest {
protected:
    void SetUp() override {
        AssistantGuiTest::SetUp();
        // What the window-wide binding tags run while no main page is shown.
        page.reset();
        no_page_bindings = window_wide_bindings(*rt);
        sign_in(As::admin);
        record_viewer();
        save_settings({{"image_search_sites", {{"baidu", sites.origin()}, {"baidu_graph", sites.origin()}, {"bing", sites.origin()}}}});
        rt->call({"wm", "geometry", ".", "1200x800+20+20"});
        page->show_kind("image_search");
        ASSERT_TRUE(box_shown("互联网找图|请输入搜索关键词"));
        s = image_search_state(*page);
        s->host_program = VAMOR_BIN;
        s->host_start_limit = vamor::test::kHostStartLimit;
    }
    std::string status() { return rt->call({s->status.path(), "cget", "-text"}).text(); }
    bool status_is(const std::string& text) {
        // The sanitizer build starting WebKit on a busy machine may take far longer than a clerk's PC.
        const auto limit = std::chrono::steady_clock::now() + vamor::test::kHostStartLimit;
        while (status() != text) {
            if (std::chrono::steady_clock::now() > limit) return false;
            if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    void search(const std::string& keyword, const std::string& engine, const std::string& button = "搜索") {
        s->keyword->set(keyword);
        s->engine->set(engine);
        click("image_search", button);
    }
    ::testing::AssertionResult over_frame() {
        std::array<int, 4> frame{};
        std::optional<std::array<int, 4>> r;
        if (pump_until([&] {
                const auto n = [&](const char* what) { return std::stoi(rt->call({"winfo", what, s->host.path()}).text()); };
                frame = {n("rootx"), n("rooty"), n("width"), n("height")};
                r = vamor::test::host_window_rect();
                return r && *r == frame;
            }))
            return ::testing::AssertionSuccess();
        auto out = ::testing::AssertionFailure() << "frame " << frame[0] << "," << frame[1] << " " << frame[2] << "x" << frame[3];
        if (r) out << "; browser " << (*r)[0] << "," << (*r)[1] << " " << (*r)[2] << "x" << (*r)[3];
        out << "; mapped " << rt->call({"winfo", "ismapped", s->host.path()}).text() << " root "
            << rt->call({"winfo", "geometry", "."}).text() << " kind " << page->current_kind;
        return out << (s->webview && s->webview->covered() ? "; covered" : "");
    }
    bool off_screen() {
        return pump_until([&] {
            const auto r = vamor::test::host_window_rect();
            return r && (*r)[0] < -10000;
        });
    }

    vamor::test::TempDir dir;
    vamor::test::ScopedEnv config_{"VAMOR_CONFIG_DIR", (dir.path() / "config").string()};
    vamor::test::ScopedEnv data_{"VAMOR_DATA_DIR", (dir.path() / "data").string()};
    vamor::test::ScopedEnv share_{"XDG_DATA_HOME", (dir.path() / "share").string()};
    vamor::test::ScopedEnv cache_{"XDG_CACHE_HOME", (dir.path() / "cache").string()};
    ImageSites sites;
    std::shared_ptr<assistant::ImageSearchState> s;
    std::vector<std::string> no_page_bindings;
};

TEST_F(ImageSearchBrowserTest, SearchesInsideTheFrameAndStepsAside) {
    search("村委会 标识/2", "智能搜图");
    ASSERT_TRUE(status_is("应用内已打开搜图页")) << status();
    EXPECT_TRUE(pump_until([&] {
        return sites.was_asked("/search/index?tn=baiduimage&ipn=r&word=%E6%9D%91%E5%A7%94%E4%BC%9A%20%E6%A0%87%E8%AF%86/2");
    }));
    EXPECT_TRUE(over_frame());
    const int pid = s->webview->pid();

    // The window grows and moves: the browser follows the frame.
    rt->call({"wm", "geometry", ".", "1400x900+60+40"});
    settle();
    EXPECT_TRUE(over_frame());

    // Later searches reuse the browser.
    search("logo", "必应图片");
    ASSERT_TRUE(status_is("已刷新搜索结果")) << status();
    EXPECT_TRUE(pump_until([&] { return sites.was_asked("/images/search?q=logo&form=HDRSC2"); }));
    search("", "必应图片", "以图搜图");
    ASSERT_TRUE(status_is("已打开以图搜图（可上传图片）")) << status();
    EXPECT_TRUE(pump_until([&] { return sites.was_asked("/visualsearch"); }));
    EXPECT_EQ(s->webview->pid(), pid);

    // A link that asks for a new window: the system's browser, the address as one argument.
    const auto r = vamor::test::host_window_rect();
    ASSERT_TRUE(r);
    click_screen((*r)[0] + (*r)[2] / 2, (*r)[1] + (*r)[3] / 2);
    EXPECT_EQ(viewed_file().string(), sites.origin() + "/new");
    EXPECT_EQ(s->webview->pid(), pid);

    // A dialog over the page: the browser steps aside while it is open.
    const tk::Widget dialog = tk::create(rt->root(), "toplevel");
    rt->call({"wm", "geometry", dialog.path(), "300x200+400+300"});
    EXPECT_TRUE(off_screen());
    dialog.destroy();
    EXPECT_TRUE(over_frame());

    // Another page: hidden; back on the page (which searches again): over the frame.
    page->show_kind("cert_archive");
    EXPECT_TRUE(off_screen());
    page->show_kind("image_search");
    EXPECT_TRUE(over_frame());
    EXPECT_EQ(s->webview->pid(), pid);

    // A main page that goes (a sign-out) ends its browser and leaves nothing behind: the next
    // page's switches run without an error box.
    s.reset();
    page.reset();
    settle();
    EXPECT_TRUE(pump_until([&] { return kill(pid, 0) != 0; }));
    EXPECT_EQ(window_wide_bindings(*rt), no_page_bindings);
    sign_in(As::admin);
    for (const char* kind : {"cert_archive", "docs", "workbench"}) {
        page->show_kind(kind);
        settle();
    }
    EXPECT_TRUE(failures.empty()) << failures.front();
}

}  // namespace
}  // namespace vamor::client::tk::test
