// The way into the Tk thread: one thread-safe queue drained by the Tk event loop, timers, and
// work on worker threads whose results come back to the Tk thread. Every callback runs inside
// the exception boundary (guard.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "client/tk/guard.hpp"
#include "client/tk/lifetime.hpp"
#include "client/tk/result.hpp"

namespace vamor::client::tk {

using TimerId = std::uint64_t;

class Dispatcher {
public:
    // Must be created on the Tk thread; `report` receives the failures of callbacks.
    explicit Dispatcher(ErrorReporter report);
    // Closes the queue: later posts are dropped, queued work and pending timers are discarded.
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Any thread: runs `fn` on the Tk thread, after everything posted before it from the same
    // thread; dropped when `owner` has died by then.
    void post(std::function<void()> fn, LifeToken owner = {});

    // Tk thread: runs `fn` once after `ms` milliseconds unless cancelled first.
    TimerId after(int ms, std::function<void()> fn, LifeToken owner = {});
    // Tk thread: runs `fn` on a later turn of the loop, after pending redraws and idle work
    // (chains of steps stay responsive).
    TimerId defer(std::function<void()> fn, LifeToken owner = {});
    // Tk thread: a timer that has not run yet never runs; unknown ids are ignored.
    void cancel(TimerId id);

    // Runs `work()` on a new worker thread, then `then(Result<T>)` on the Tk thread (dropped
    // when `owner` has died). The worker must not touch any widget.
    template <class Work, class Then>
    void run_async(Work work, Then then, LifeToken owner = {});

    // A copyable post() for code that may outlive this dispatcher (its posts are dropped then).
    std::function<void(std::function<void()>)> poster() const;

    // How many run_async calls have not had their `then` run (or dropped) yet: 0 once every
    // answer asked for has come back, which is when a page has loaded what it asked for.
    std::size_t answers_due() const;

    bool on_tk_thread() const;
    // Replaces the receiver of callback failures (Tk thread).
    void set_reporter(ErrorReporter report);
    const ErrorReporter& reporter() const;

    struct State;

private:
    static void post_to(const std::shared_ptr<State>& state, std::function<void()> fn, LifeToken owner);
    // Counts one answer due until the last copy of what it gives is gone.
    static std::shared_ptr<void> answer_due(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};

template <class Work, class Then>
void Dispatcher::run_async(Work work, Then then, LifeToken owner) {
    using T = std::invoke_result_t<Work&>;
    auto deliver = [state = state_, then = std::move(then), owner, due = answer_due(state_)](Result<T> result) mutable {
        post_to(state, [then = std::move(then), result = std::move(result), due]() mutable { then(std::move(result)); },
                owner);
    };
    try {
        std::thread([work = std::move(work), deliver]() mutable { deliver(Result<T>::capture(work)); }).detach();
    } catch (...) {
        // No thread could be started: the caller still hears about it on the Tk thread.
        deliver(Result<T>::failure(std::current_exception()));
    }
}

}  // namespace vamor::client::tk
