#include "client/tk/dispatcher.hpp"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include <tcl.h>

namespace vamor::client::tk {

struct DrainEvent;

struct Dispatcher::State {
    struct Item {
        std::function<void()> fn;
        LifeToken owner;
    };
    struct Timer {
        State* state;
        TimerId id;
        Tcl_TimerToken token = nullptr;
        bool waiting_for_idle = false;
        Item item;
    };

    Tcl_ThreadId tk_thread = Tcl_GetCurrentThread();
    ErrorReporter report;

    // Shared with worker threads.
    std::mutex mutex;
    std::deque<Item> queue;
    bool event_pending = false;
    bool closed = false;
    // The next drain event, allocated on the Tk thread, there whenever none is pending. A worker
    // that allocated it with Tcl's allocator would get a per-thread Tcl memory cache, which Tcl
    // never gives back for threads it did not start: some ten kilobytes lost with every worker thread.
    DrainEvent* spare = nullptr;

    // Answers of run_async not run yet; held by those answers too, which may outlive the state.
    std::shared_ptr<std::atomic<std::size_t>> answers_due = std::make_shared<std::atomic<std::size_t>>(0);

    // Tk thread only.
    std::map<TimerId, std::unique_ptr<Timer>> timers;
    TimerId next_timer = 1;

    void run(const Item& item) {
        if (item.owner.alive()) run_guarded(item.fn, report);
    }
};

using State = Dispatcher::State;

// Queued to the Tk thread whenever the queue turns non-empty; carries no work itself, so one
// event serves any number of posts.
struct DrainEvent {
    Tcl_Event header;
    State* state;
};

namespace {

int drain_event_proc(Tcl_Event* ev, int flags);

// Tk thread, s.mutex held.
void make_spare(State& s) {
    if (s.spare) return;
    s.spare = reinterpret_cast<DrainEvent*>(ckalloc(sizeof(DrainEvent)));
    s.spare->header.proc = drain_event_proc;
    s.spare->header.nextPtr = nullptr;
    s.spare->state = &s;
}

void queue_drain_event(State& s) {  // s.mutex held
    DrainEvent* ev = std::exchange(s.spare, nullptr);  // Tcl frees it on the Tk thread once run
    Tcl_ThreadQueueEvent(s.tk_thread, &ev->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(s.tk_thread);
    s.event_pending = true;
}

int drain_event_proc(Tcl_Event* ev, int flags) {
    // Only a whole turn of the loop runs callbacks: "update idletasks" services no events, and Tk's
    // wait for the window manager to place a window services window events alone; a callback run
    // inside that wait could destroy the very window Tk is updating, which crashes Tk.
    if (!(flags & TCL_WINDOW_EVENTS) || !(flags & TCL_FILE_EVENTS)) return 0;
    State& s = *reinterpret_cast<DrainEvent*>(ev)->state;
    std::size_t count = 0;
    {
        std::lock_guard lock(s.mutex);
        s.event_pending = false;
        make_spare(s);
        count = s.queue.size();
    }
    // One item at a time from the shared queue: a callback that runs a nested event loop (a
    // modal dialog) drains the following items itself, still in posting order.
    for (; count > 0; --count) {
        State::Item item;
        {
            std::lock_guard lock(s.mutex);
            if (s.queue.empty()) break;
            item = std::move(s.queue.front());
            s.queue.pop_front();
        }
        s.run(item);
    }
    std::lock_guard lock(s.mutex);
    if (!s.queue.empty() && !s.event_pending && !s.closed) queue_drain_event(s);
    return 1;
}

int is_drain_event_of(Tcl_Event* ev, ClientData state) {
    return ev->proc == drain_event_proc && reinterpret_cast<DrainEvent*>(ev)->state == state;
}

void fire_timer(ClientData data) {
    auto* timer = static_cast<State::Timer*>(data);
    State& s = *timer->state;
    auto node = s.timers.extract(timer->id);
    if (node.empty()) return;
    s.run(node.mapped()->item);
}

void idle_then_timer(ClientData data) {
    auto* timer = static_cast<State::Timer*>(data);
    timer->waiting_for_idle = false;
    timer->token = Tcl_CreateTimerHandler(0, fire_timer, timer);
}

void drop_timer(State::Timer& timer) {
    if (timer.waiting_for_idle)
        Tcl_CancelIdleCall(idle_then_timer, &timer);
    else
        Tcl_DeleteTimerHandler(timer.token);
}

}  // namespace

Dispatcher::Dispatcher(ErrorReporter report) : state_(std::make_shared<State>()) {
    state_->report = std::move(report);
    std::lock_guard lock(state_->mutex);
    make_spare(*state_);
}

Dispatcher::~Dispatcher() {
    std::deque<State::Item> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        dropped.swap(state_->queue);
        if (state_->spare) ckfree(reinterpret_cast<char*>(std::exchange(state_->spare, nullptr)));
    }
    Tcl_DeleteEvents(is_drain_event_of, state_.get());
    for (auto& [id, timer] : state_->timers) drop_timer(*timer);
    state_->timers.clear();
}

void Dispatcher::post_to(const std::shared_ptr<State>& state, std::function<void()> fn, LifeToken owner) {
    std::lock_guard lock(state->mutex);
    if (state->closed) return;
    state->queue.push_back({std::move(fn), std::move(owner)});
    if (!state->event_pending) queue_drain_event(*state);
}

void Dispatcher::post(std::function<void()> fn, LifeToken owner) { post_to(state_, std::move(fn), std::move(owner)); }

TimerId Dispatcher::after(int ms, std::function<void()> fn, LifeToken owner) {
    const TimerId id = state_->next_timer++;
    auto timer = std::make_unique<State::Timer>(State::Timer{state_.get(), id, nullptr, false, {std::move(fn), std::move(owner)}});
    timer->token = Tcl_CreateTimerHandler(ms < 0 ? 0 : ms, fire_timer, timer.get());
    state_->timers.emplace(id, std::move(timer));
    return id;
}

TimerId Dispatcher::defer(std::function<void()> fn, LifeToken owner) {
    const TimerId id = state_->next_timer++;
    auto timer = std::make_unique<State::Timer>(State::Timer{state_.get(), id, nullptr, true, {std::move(fn), std::move(owner)}});
    Tcl_DoWhenIdle(idle_then_timer, timer.get());
    state_->timers.emplace(id, std::move(timer));
    return id;
}

void Dispatcher::cancel(TimerId id) {
    auto node = state_->timers.extract(id);
    if (!node.empty()) drop_timer(*node.mapped());
}

std::function<void(std::function<void()>)> Dispatcher::poster() const {
    return [state = state_](std::function<void()> fn) { post_to(state, std::move(fn), {}); };
}

std::shared_ptr<void> Dispatcher::answer_due(const std::shared_ptr<State>& state) {
    ++*state->answers_due;
    return std::shared_ptr<void>(nullptr, [due = state->answers_due](void*) { --*due; });
}

std::size_t Dispatcher::answers_due() const { return *state_->answers_due; }

bool Dispatcher::on_tk_thread() const { return Tcl_GetCurrentThread() == state_->tk_thread; }

void Dispatcher::set_reporter(ErrorReporter report) { state_->report = std::move(report); }

const ErrorReporter& Dispatcher::reporter() const { return state_->report; }

}  // namespace vamor::client::tk
