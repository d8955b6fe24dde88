#include "api/web/elastic_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <httplib.h>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace vamor::web {
namespace {

class ElasticPool final : public httplib::TaskQueue {
public:
    ElasticPool(std::size_t max_threads, std::size_t kept_threads, std::chrono::milliseconds linger)
        : max_(std::max<std::size_t>(1, max_threads)), kept_(std::min(kept_threads, max_)), linger_(linger) {}

    ~ElasticPool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        std::vector<std::thread> finished;
        {
            std::lock_guard lock(mutex_);
            if (shutdown_) return;
            jobs_.push_back(std::move(fn));
            for (auto it = workers_.begin(); it != workers_.end();) {
                if (!it->done) { ++it; continue; }
                finished.push_back(std::move(it->thread));
                it = workers_.erase(it);
            }
            // Each idle thread takes one waiting task, and a task may hold its thread for as long
            // as its connection stays open: a task beyond what the idle threads will take gets a
            // thread of its own. (Idle threads count as idle until they wake, so a burst of
            // connections after a quiet spell would otherwise queue behind connections that last.)
            if (jobs_.size() > idle_ && running_ < max_) {
                ++running_;
                Worker& w = workers_.emplace_back();
                w.thread = std::thread([this, &w] { work(w); });
            } else {
                wake_.notify_one();
            }
        }
        for (auto& t : finished) t.join();
    }

    // Runs the waiting tasks, then joins every thread. Tasks enqueued afterwards are dropped.
    void shutdown() override {
        std::vector<std::thread> all;
        {
            std::lock_guard lock(mutex_);
            shutdown_ = true;
            wake_.notify_all();
            // The entries stay: a thread still running marks its own entry when it ends.
            for (auto& w : workers_)
                if (w.thread.joinable()) all.push_back(std::move(w.thread));
        }
        for (auto& t : all) t.join();
    }

private:
    struct Worker {
        std::thread thread;
        bool done = false;  // set by the thread itself, last thing under the lock
    };

    void work(Worker& me) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (jobs_.empty()) {
                if (shutdown_) break;
                ++idle_;
                const bool woke = wake_.wait_for(lock, linger_, [this] { return shutdown_ || !jobs_.empty(); });
                --idle_;
                if (!woke && running_ > kept_) break;
                continue;
            }
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // the task's captures are released before the lock is taken again
            lock.lock();
        }
        --running_;
        me.done = true;
    }

    const std::size_t max_;
    const std::size_t kept_;
    const std::chrono::milliseconds linger_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::list<Worker> workers_;  // stable addresses: each thread holds a reference to its entry
    std::size_t running_ = 0;
    std::size_t idle_ = 0;
    bool shutdown_ = false;
};

}  // namespace

std::unique_ptr<httplib::TaskQueue> make_elastic_pool(std::size_t max_threads, std::size_t kept_threads,
                                                      std::chrono::milliseconds linger) {
    return std::make_unique<ElasticPool>(max_threads, kept_threads, linger);
}

}  // namespace vamor::web
