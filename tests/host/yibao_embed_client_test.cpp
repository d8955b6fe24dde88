// The host controller of the desktop: a real host process kept over a Tk frame, its messages
// handed to the Tk thread, and the host's end with its owner window and with the desktop process.
#include <signal.h>

#include <array>
#include <fstream>
#include <iostream>

#include "client/pages/insurance/yibao_embed_client.hpp"
#include "client/tk/widget.hpp"
#include "host/host_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/tk_fixture.hpp"

namespace vamor::test {
namespace {

using client::insurance::YibaoEmbedClient;
using namespace std::chrono_literals;

// The sanitizer build of a 400 MB executable starting WebKit on a busy machine: far above the
// desktop's 20 s.
constexpr auto kStartLimit = std::chrono::milliseconds(kHostStartLimit);

// Reads the first three fields of the stat file: "4321 (x) Z" gives state Z. A zombie counts as
// gone, because it has ended and only waits for its parent to collect it. A missing file makes the
// read fail, which also means gone.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_text, name, state;
    return !(stat >> pid_text >> name >> state) || state == "Z";
}

class YibaoEmbedClientTest : public client::tk::test::TkTest {
protected:
    void SetUp() override {
        TkTest::SetUp();
        rt->call({"wm", "geometry", ".", "900x700+50+40"});
        frame = client::tk::create(rt->root(), "frame");
        // The frame lies well inside the 900x700 window, reaching x 800 and y 500, so the host
        // window has a rectangle of its own that differs from the main window's.
        frame.place({"-x", 300, "-y", 100, "-width", 500, "-height", 400});
        settle();
    }
    // The X screen rectangle of `frame`.
    std::array<int, 4> frame_rect() const {
        // rootx and rooty are screen coordinates, which makes the result directly comparable with
        // host_window_rect.
        const auto n = [&](const char* what) { return std::stoi(rt->call({"winfo", what, frame.path()}).text()); };
        return {n("rootx"), n("rooty"), n("width"), n("height")};
    }
    bool host_over_frame() const {
        const auto r = host_window_rect();
        return r && *r == frame_rect();
    }

    TempDir dir_;
    // These are declared after dir_ because their values are built from its path, and they are set
    // before a test body starts a host.
    ScopedEnv data_{"VAMOR_DATA_DIR", (dir_.path() / "data").string()};
    ScopedEnv share_{"XDG_DATA_HOME", (dir_.path() / "share").string()};
    ScopedEnv cache_{"XDG_CACHE_HOME", (dir_.path() / "cache").string()};
    client::tk::Widget frame;
};

TEST_F(YibaoEmbedClientTest, KeepsTheHostWindowOverTheFrameAsItMovesAndResizes) {
    YibaoEmbedClient host(VAMOR_BIN, kStartLimit);
    host.start(frame);
    ASSERT_TRUE(host.alive());
    EXPECT_TRUE(pump_until([&] { return host_over_frame(); }));

    const struct {
        const char* what;
        std::function<void()> change;
    } moves[] = {
        {"frame moved", [&] { frame.place({"-x", 120, "-y", 60}); }},
        {"frame resized", [&] { frame.place({"-width", 640, "-height", 300}); }},
        {"window moved", [&] { rt->call({"wm", "geometry", ".", "+200+150"}); }},
    };
    // The changes add up, as each gives only some of the options: after the second the frame is at
    // 120,60 with 640x300, and the third moves the window while leaving its size alone.
    for (const auto& m : moves) {
        m.change();
        settle();
        EXPECT_TRUE(pump_until([&] { return host_over_frame(); })) << m.what;
    }

    // Hidden is off screen; shown again it is back over the frame.
    host.set_visible(false);
    // The rectangle must still exist, so a closed window does not pass for a hidden one.
    EXPECT_TRUE(pump_until([&] { const auto r = host_window_rect(); return r && (*r)[0] < -10000; }));
    host.set_visible(true);
    EXPECT_TRUE(pump_until([&] { return host_over_frame(); }));

    // A second start of a live host starts no second process.
    const pid_t first = host.pid();
    host.start(frame);
    EXPECT_EQ(host.pid(), first);
    host.shutdown();
    EXPECT_FALSE(host.alive());
    // Checked without polling: the process must already have ended when shutdown returns.
    EXPECT_TRUE(process_gone(first));
}

TEST_F(YibaoEmbedClientTest, HandsThePageMessagesToTheTkThread) {
    FixtureSite site;
    YibaoEmbedClient host(VAMOR_BIN, kStartLimit);
    host.start(frame);
    std::vector<Json> seen;
    const auto tk_thread = std::this_thread::get_id();
    bool off_thread = false;
    // Set before the page is loaded so that no message is missed. The flag only ever goes from
    // false to true, so a single call on another thread is enough to fail the test.
    host.set_web_message_handler([&](const Json& e) {
        off_thread |= std::this_thread::get_id() != tk_thread;
        seen.push_back(e);
    });
    host.load_url(site.url("messages.html?n=3&text=1"));
    // n=3 gives the messages with i 0 to 2 and text=1 adds one more, four in all. The exact count
    // is asserted below before seen is indexed.
    EXPECT_TRUE(pump_until([&] { return seen.size() >= 4; }));
    EXPECT_FALSE(off_thread);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], Json({{"type", "n"}, {"i", 0}}));
    EXPECT_EQ(seen[3], Json({{"type", "text"}, {"text", "abc"}}));

    host.enable_auto_capture(true);
    // An empty request after the prefix is an ordinary answer with its own result, not an
    // exception.
    EXPECT_EQ(host.query_and_capture("FAST:"), Json({{"ok", true}, {"result", "no_id"}}));
    try {
        // The refusal comes back as an exception whose text carries the HTTP status 400.
        host.load_url("file:///etc/passwd");
        ADD_FAILURE() << "a file address was opened";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("400"), std::string::npos) << e.what();
    }

    // A host killed from outside: calls fail, nothing more is delivered.
    kill(host.pid(), SIGKILL);
    // The client does not learn of the kill at once, so the calls below wait until alive() has
    // turned false; only then is the exact error text certain.
    EXPECT_TRUE(pump_until([&] { return !host.alive(); }));
    for (const auto& call : {std::function<void()>([&] { host.query_and_capture("430102199001011234"); }),
                             std::function<void()>([&] { host.load_url(site.url("query.html")); })}) {
        try {
            call();
            ADD_FAILURE() << "a dead host took a call";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "内嵌宿主未运行");
        }
    }
}

TEST_F(YibaoEmbedClientTest, StartFailsAtOnceWhenTheHostExits) {
    // /bin/false exits at once with status 1, which is the code in the expected message. The 10 s
    // bound below shows that start noticed the exit and did not sit out its time limit.
    YibaoEmbedClient host("/bin/false");
    const auto started = std::chrono::steady_clock::now();
    try {
        host.start(frame);
        ADD_FAILURE() << "start succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "内嵌宿主进程已退出（code=1）");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_FALSE(host.alive());
}

TEST_F(YibaoEmbedClientTest, TheHostEndsWhenItsOwnerWindowGoes) {
    // The owner is a separate toplevel while the frame stays in the main window. Destroying the
    // owner leaves the frame intact, so only the loss of the owner can end the host.
    const auto owner = client::tk::create(rt->root(), "toplevel");
    rt->call({"wm", "geometry", owner.path(), "300x200+10+10"});
    settle();
    const unsigned long handle = YibaoEmbedClient::native_handle(owner);
    ASSERT_NE(handle, 0u);
    YibaoEmbedClient host(VAMOR_BIN, kStartLimit);
    host.start(frame, handle);
    // Noted while the host is running, for the check of the process after its end.
    const pid_t pid = host.pid();
    owner.destroy();
    settle();
    EXPECT_TRUE(pump_until([&] { return !host.alive(); }));
    EXPECT_TRUE(process_gone(pid));
}

// Run as a child by the next test: a desktop process with a started host, killed from outside.
TEST_F(YibaoEmbedClientTest, DesktopChild) {
    if (!std::getenv("VAMOR_TEST_DESKTOP_CHILD")) GTEST_SKIP() << "runs as the child of TheHostEndsWithTheDesktopProcess";
    YibaoEmbedClient host(VAMOR_BIN, kStartLimit);
    host.start(frame);
    // endl flushes: output to a pipe is otherwise held back in a buffer, and the parent would not
    // see the pid during the sleep.
    std::cout << host.pid() << std::endl;
    // Keeps the process and its host up until the parent kills it; returning would destroy the
    // client object and end the host in the ordinary way.
    std::this_thread::sleep_for(60s);
}

TEST(YibaoDesktopProcess, TheHostEndsWithTheDesktopProcess) {
    TempDir dir;
    ChildProcess desktop({self_executable(), "--gtest_filter=YibaoEmbedClientTest.DesktopChild"},
                         {"VAMOR_TEST_DESKTOP_CHILD=1", "VAMOR_DATA_DIR=" + dir.path().string()});
    std::optional<std::string> line;
    pid_t host = 0;
    // The child also prints the test framework's own lines; the first line that starts with a
    // digit is taken as the pid. If the output ends without one, host stays 0 and the assertion
    // below fails.
    while ((line = desktop.read_line()))
        if (!line->empty() && std::isdigit(static_cast<unsigned char>((*line)[0]))) {
            host = std::stoi(*line);
            break;
        }
    ASSERT_GT(host, 0);
    // Without this check a host that had died earlier would make the final expectation pass for
    // the wrong reason.
    EXPECT_FALSE(process_gone(host));
    // SIGKILL cannot be caught, so no destructor or exit handler of the desktop gets to stop the
    // host.
    desktop.send(SIGKILL);
    desktop.wait();
    // The host is a grandchild of this process and cannot be waited for like the desktop, so its
    // end is polled through /proc.
    const auto until = std::chrono::steady_clock::now() + kHostStepLimit;
    while (!process_gone(host) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(process_gone(host));
}

}  // namespace
}  // namespace vamor::test
