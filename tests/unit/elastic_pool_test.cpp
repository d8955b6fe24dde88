// The HTTP server's worker pool: a task holds its worker for as long as its connection stays open,
// so every task must get a worker at once while the pool is below its limit.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "api/web/elastic_pool.hpp"

namespace vamor {
namespace {

using namespace std::chrono_literals;

// Tasks that each wait until `expected` of them run at the same moment (or a time-out passes).
class Gathering {
public:
    explicit Gathering(int expected) : expected_(expected) {}

    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        ++running_;
        peak_ = std::max(peak_, running_);
        all_.notify_all();
        all_.wait_for(lock, 5s, [this] { return peak_ >= expected_; });
        --running_;
        ++finished_;
        all_.notify_all();
    }
    // The most tasks that ran at once, once every task finished.
    int peak_when_done(int tasks) {
        std::unique_lock lock(mutex_);
        all_.wait_for(lock, 20s, [&] { return finished_ >= tasks; });
        return peak_;
    }

private:
    const int expected_;
    std::mutex mutex_;
    std::condition_variable all_;
    int running_ = 0, peak_ = 0, finished_ = 0;
};

TEST(ElasticPool, EveryTaskOfABurstRunsAtOnce) {
    constexpr int kKept = 4;
    auto pool = web::make_elastic_pool(64, kKept);
    // A pool that has no thread yet, then one with 24 idle threads (as after a quiet spell) when a
    // burst of 40 comes.
    for (const int burst : {24, 40}) {
        SCOPED_TRACE(burst);
        Gathering g(burst);
        for (int i = 0; i < burst; ++i) pool->enqueue([&g] { g.arrive_and_wait(); });
        EXPECT_EQ(g.peak_when_done(burst), burst);
        std::this_thread::sleep_for(50ms);  // the threads are idle again
    }
    pool->shutdown();
}

TEST(ElasticPool, TasksBeyondTheLimitWaitTheirTurn) {
    auto pool = web::make_elastic_pool(3, 1);
    Gathering g(3);
    std::atomic<int> done{0};
    for (int i = 0; i < 6; ++i) pool->enqueue([&] { g.arrive_and_wait(); ++done; });
    EXPECT_EQ(g.peak_when_done(6), 3);
    pool->shutdown();
    EXPECT_EQ(done, 6);
}

}  // namespace
}  // namespace vamor
