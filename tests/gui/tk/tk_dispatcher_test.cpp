/*
 * Checks how work gets back to the Tk thread: posts from other threads, results of run_async,
 * timers, deferred work and widget callbacks. A test queues closures through rt->ui(), then runs
 * the event loop until a flag or count shows that they ran, so its locals must outlive that wait.
 * Tests on the fixture find the reported callback errors in `failures`. The last two build a
 * Runtime of their own, one to destroy it early and one to see the real error box.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "client/http_client.hpp"
#include "client/tk/buttons.hpp"
#include "support/tk_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

using DispatcherTest = TkTest;

TEST_F(DispatcherTest, PostsFromManyThreadsArriveOnTheTkThreadInOrderWithoutLoss) {
    constexpr int threads = 8, per_thread = 1250;  // 10,000 posts
    const auto tk_thread = std::this_thread::get_id();
    std::vector<std::vector<int>> seen(threads);
    // Atomic because it is counted up exactly when a closure runs on a wrong thread; `seen` and
    // `arrived` are plain since they rely on the Tk thread alone touching them.
    std::atomic<int> off_thread{0};
    int arrived = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
                rt->ui().post([&, t, i] {
                    if (std::this_thread::get_id() != tk_thread) ++off_thread;
                    seen[t].push_back(i);
                    ++arrived;
                });
        });
    ASSERT_TRUE(pump_until([&] { return arrived == threads * per_thread; }));
    for (auto& w : workers) w.join();
    // Lets anything still queued run before the recount: a post delivered twice would push the
    // count past 10,000.
    settle();
    EXPECT_EQ(arrived, threads * per_thread);
    EXPECT_EQ(off_thread, 0);
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(per_thread)) << "thread " << t;
        // Order is promised per posting thread only: each list must read 0 to 1249, while the
        // threads may interleave in any way.
        for (int i = 0; i < per_thread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST_F(DispatcherTest, NestedEventLoopInACallbackKeepsPostingOrder) {
    // A callback that waits in a modal loop (as a dialog does) must not let later posts overtake.
    std::vector<int> order;
    rt->ui().post([&] {
        order.push_back(1);
        bool nested_done = false;
        rt->ui().after(30, [&] { nested_done = true; });
        // Only the timer set just above ends this wait, so timers have to fire inside a nested
        // loop as well.
        rt->wait_until([&] { return nested_done; });
    });
    rt->ui().post([&] { order.push_back(2); });
    rt->ui().post([&] { order.push_back(3); });
    ASSERT_TRUE(pump_until([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// The Tk thread never waits on the data service: in the test build a call made on it stops the
// program, naming the call, so that every test that reaches one fails; the same call from
// run_async's worker goes out as usual (here to a port where nothing listens).
TEST_F(DispatcherTest, AServiceCallOnTheTkThreadStopsTheTestBuildAndAWorkersGoesOut) {
    // The threadsafe style starts the test program afresh for each death check instead of just
    // forking, because a fork carries over only the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string base = api().base();
    api().set_base("http://127.0.0.1:1");
    EXPECT_DEATH(api().get("/api/health"), "GET /api/health called on the Tk thread");
    EXPECT_DEATH(api().post("/api/households/7/split", Json::object()), "POST /api/households/7/split called on the Tk thread");
    std::optional<Result<Json>> answer;
    // The refused connection comes back as a failed Result with a text for the clerk; neither the
    // worker nor the program stops.
    rt->ui().run_async([] { return api().get("/api/health"); }, [&](Result<Json> r) { answer = std::move(r); });
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->error(), "无法连接服务器，请检查网络与服务地址");
    // The address is not part of the fixture, so it is put back by hand for the tests that follow.
    api().set_base(base);
}

TEST_F(DispatcherTest, RunAsyncHandsValueOrFailureToTheTkThread) {
    const auto tk_thread = std::this_thread::get_id();
    // Optional, so that "nothing arrived yet" differs from "arrived as a failure" in the wait
    // below.
    std::optional<Result<int>> value, failure;
    std::thread::id value_thread, work_thread;
    rt->ui().run_async(
        [&] {
            work_thread = std::this_thread::get_id();
            return 42;
        },
        [&](Result<int> r) {
            value_thread = std::this_thread::get_id();
            value = std::move(r);
        });
    // The return type is written out because a lambda that only throws would be deduced as void,
    // and the handler takes a Result<int>.
    rt->ui().run_async([]() -> int { throw std::runtime_error("服务器无响应"); },
                       [&](Result<int> r) { failure = std::move(r); });
    ASSERT_TRUE(pump_until([&] { return value && failure; }));
    EXPECT_NE(work_thread, tk_thread);
    EXPECT_EQ(value_thread, tk_thread);
    ASSERT_TRUE(value->ok());
    EXPECT_EQ(value->value(), 42);
    EXPECT_FALSE(failure->ok());
    EXPECT_EQ(failure->error(), "服务器无响应");
    EXPECT_THROW(failure->value(), std::runtime_error);
}

// Four sources fail here: a result handler, a post, a button's command and a timer. Each must
// leave one entry in `failures`.
TEST_F(DispatcherTest, ExceptionsInCallbacksAreReportedAndTheLoopGoesOn) {
    bool after_failures = false;
    rt->ui().run_async([] { return 1; }, [](Result<int>) { throw std::runtime_error("坏数据"); });
    // Not a std::exception, so there is no message to show and the report reads 未知错误.
    rt->ui().post([] { throw 7; });
    Widget b = make_button(rt->root(), "保存", [] { throw std::logic_error("保存失败"); });
    b.call({"invoke"});
    rt->ui().after(0, [] { throw std::runtime_error("定时出错"); });
    ASSERT_TRUE(pump_until([&] { return failures.size() == 4; }));
    rt->ui().post([&] { after_failures = true; });
    ASSERT_TRUE(pump_until([&] { return after_failures; }));
    // Sorted because the order in which the four sources report is not what is tested.
    std::sort(failures.begin(), failures.end());
    EXPECT_EQ(failures, (std::vector<std::string>{"程序出错：保存失败", "程序出错：坏数据", "程序出错：定时出错",
                                                 "程序出错：未知错误"}));
}

TEST_F(DispatcherTest, LateResultForAWindowThatIsGoneIsDropped) {
    Widget window = create(rt->root(), "toplevel");
    // The workers own what they wait on: the late one may still be waking when the test ends.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool window_gone = false;
        void wait() {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return window_gone; });
        }
    };
    // Shared with both workers, so the gate lives until the last of them has let go of it, even
    // past the end of the test.
    const auto gate = std::make_shared<Gate>();
    bool delivered = false, other_delivered = false;
    rt->ui().run_async(
        [gate] {
            gate->wait();
            return std::string("迟到的结果");
        },
        [&](Result<std::string>) { delivered = true; }, window.life());
    // Tied to no window, so its handler must run: it shows that the gate opened and that results
    // still come through.
    rt->ui().run_async(
        [gate] {
            gate->wait();
            return 0;
        },
        [&](Result<int>) { other_delivered = true; });
    // Destroyed while both workers are held at the gate, which makes the first result late for
    // certain, whatever the timing.
    window.destroy();
    {
        // Set under the lock: a worker that had just seen false but was not yet waiting would
        // otherwise miss the notification and sleep on.
        std::lock_guard lock(gate->m);
        gate->window_gone = true;
    }
    gate->cv.notify_all();
    ASSERT_TRUE(pump_until([&] { return other_delivered; }));
    settle();
    EXPECT_FALSE(delivered);
}

TEST_F(DispatcherTest, CancelledTimersNeverRunAndDeferredWorkDoes) {
    bool cancelled_ran = false, deferred_ran = false, later_ran = false;
    const TimerId t = rt->ui().after(10, [&] { cancelled_ran = true; });
    // Deferred work hands back a TimerId too, so the same cancel serves both kinds.
    const TimerId d = rt->ui().defer([&] { cancelled_ran = true; });
    rt->ui().cancel(t);
    rt->ui().cancel(d);
    rt->ui().cancel(9999);  // unknown: ignored
    rt->ui().defer([&] { deferred_ran = true; });
    // Due well after the cancelled 10 ms timer, so had that one survived, it would have run before
    // the wait ends.
    rt->ui().after(40, [&] { later_ran = true; });
    ASSERT_TRUE(pump_until([&] { return deferred_ran && later_ran; }));
    EXPECT_FALSE(cancelled_ran);
}

TEST_F(DispatcherTest, CallbacksDieWithTheirWidgetEvenWhenTheyDestroyIt) {
    const std::size_t before = rt->callbacks().size();
    Widget frame = create(rt->root(), "frame");
    int clicks = 0;
    Widget b = make_button(frame, "关闭", [&] {
        ++clicks;
        frame.destroy();  // removes this very callback while it runs
    });
    b.bind("<Enter>", [](const auto&) {});
    // Two more than before: the button's command and the <Enter> binding.
    EXPECT_EQ(rt->callbacks().size(), before + 2);
    b.call({"invoke"});
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(b.exists());
    // Destroying the frame takes the button inside it along, and both callbacks with it, so the
    // count is back where it began.
    EXPECT_EQ(rt->callbacks().size(), before);
    EXPECT_FALSE(b.life().alive());
    EXPECT_TRUE(failures.empty());
}

TEST_F(DispatcherTest, OnDestroyRunsWhenTheWidgetGoesAloneOrWithItsParent) {
    Widget frame = create(rt->root(), "frame");
    int gone = 0;
    // The handle is a temporary: the hook belongs to the widget and stays after the Widget object
    // is gone.
    create(frame, "label").on_destroy([&] { ++gone; });
    const Widget alone = create(frame, "canvas");
    alone.on_destroy([&] { ++gone; });
    alone.destroy();
    EXPECT_EQ(gone, 1);
    frame.destroy();
    // Two, not three: the label goes with its frame, and the canvas destroyed earlier does not
    // report again.
    EXPECT_EQ(gone, 2);
    EXPECT_TRUE(failures.empty());
}

TEST(DispatcherLifetime, PostsAfterTheRuntimeIsGoneAreDropped) {
    auto rt = std::make_unique<Runtime>();
    // The poster is kept apart from the Runtime so that it can still be called once the Runtime is
    // gone.
    auto post = rt->ui().poster();
    bool ran = false;
    post([&] { ran = true; });  // queued, never drained
    rt.reset();
    std::thread([&] { post([&] { ran = true; }); }).join();
    // Empties Tcl's event queue without waiting. If either post had left an event behind, its
    // closure would run here and set `ran`.
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
    }
    EXPECT_FALSE(ran);
}

TEST(DispatcherFailureBox, AFailedCallbackIsShownInChineseAndTheLoopGoesOn) {
    Runtime rt;  // with its own reporter: the message box titled "错误"
    std::string title, text;
    bool next_ran = false;
    rt.ui().post([] { throw std::runtime_error("数据库未解锁"); });
    rt.ui().post([&] { next_ran = true; });
    // Acts as the clerk once the box is up: the texts are read first, because pressing OK closes
    // the box.
    when_shown(rt, "错误", [&](const std::string& box) {
        title = rt.call({"wm", "title", box}).text();
        text = rt.call({box + ".msg", "cget", "-text"}).text();
        rt.call({box + ".ok", "invoke"});
    });
    rt.wait_until([&] { return !text.empty(); });
    // Checked without pumping again: the second post must already have run by the time the wait
    // for the box's text returns.
    EXPECT_TRUE(next_ran);
    EXPECT_EQ(title, "错误");
    EXPECT_EQ(text, "程序出错：数据库未解锁");
}

}  // namespace
}  // namespace vamor::client::tk::test
