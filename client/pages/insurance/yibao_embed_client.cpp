/*
 * Runs a browser host as a child process and steers it over HTTP on a loopback port, with a random
 * token in a header of each call. On the Tk side the anchor's rectangle is read and left in
 * `shared_`; a worker thread posts it to the host and collects the host's events there, and a Tk
 * timer passes those to the handler. A new host needs launch, wait_ready and attach in that order.
 * `process_mutex_` guards the process id and exit code, the mutex in `shared_` the rectangles and
 * events, and `stop_mutex_` the stop flag.
 */
#include "client/pages/insurance/yibao_embed_client.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include <httplib.h>

#include "client/tk/runtime.hpp"
#include "common/text.hpp"
#include "platform/child_env.hpp"
#include "platform/loopback_port.hpp"

namespace vamor::client::insurance {

using namespace std::chrono_literals;

namespace {

// A failed read gives an empty path instead of an exception, because the error goes into `ec`.
std::filesystem::path self_executable() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

std::string new_token() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("无法生成随机数");
    return hex_lower(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

Json bounds_body(const Bounds& b, bool activate) {
    return Json{{"x", b.x}, {"y", b.y}, {"w", b.w}, {"h", b.h}, {"visible", b.visible}, {"activate", activate}};
}

// One call to the host's control channel (8 s unless told otherwise); a status of 400 or more, a
// refused connection and an exceeded limit throw.
Json host_call(int port, const std::string& token, const std::string& method, const std::string& path, const Json* body,
               double limit_s = 8);

// Asks the host on `port` to quit and makes sure its process `pid` ends: killed when it is still
// there 2 s later. Reaps it. Nothing for no process.
void quit_host(int port, const std::string& token, pid_t pid) {
    // The pid must come from release_host, so that no other part of the controller waits for the
    // same process.
    if (pid <= 0) return;
    try {
        const Json body = Json::object();
        host_call(port, token, "POST", "/quit", &body, 1.5);
    } catch (...) {
    }
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + 2s;
    // waitpid answers 0 only while the process still runs; a reaped child or an error ends the
    // loop as well.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be ignored, so this wait is short, and it keeps a zombie from staying
            // behind.
            waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace

YibaoEmbedClient::YibaoEmbedClient(std::filesystem::path program, std::chrono::milliseconds start_limit)
    : program_(program.empty() ? self_executable() : std::move(program)), start_limit_(start_limit) {}

// The lifetime ends first, so callbacks that check its token do nothing from here on. The worker
// uses members of this object and must be joined before they go; it has already been told to stop
// when the host was released.
YibaoEmbedClient::~YibaoEmbedClient() {
    life_.end();
    end_host_in_background();
    stop_worker();
}

bool YibaoEmbedClient::alive() {
    const std::lock_guard lock(process_mutex_);
    if (pid_ <= 0 || exit_code_) return false;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    // waitpid reports an exit only once, so the result is stored and later calls answer from it.
    // Exit status 3 is kept as 3, death by signal 9 as -9, and a failed wait as -1.
    exit_code_ = r == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : r == pid_ && WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
    return false;
}

// Reads `port_` and `token_` as they are now, so neither may change while the worker runs.
// Detached threads call host_call with their own copies instead.
Json YibaoEmbedClient::call(const std::string& method, const std::string& path, const Json* body, double limit_s) {
    return host_call(port_, token_, method, path, body, limit_s);
}

namespace {

Json host_call(int port, const std::string& token, const std::string& method, const std::string& path, const Json* body,
               double limit_s) {
    // Port 0 is the state before the first launch and after shutdown.
    if (port == 0) throw std::runtime_error("内嵌宿主未运行");
    httplib::Client client("127.0.0.1", port);
    // Splits the limit into whole seconds and microseconds: 1.5 becomes 1 and 500000. It applies
    // to connecting, reading and writing separately, not to their sum.
    const auto secs = static_cast<time_t>(limit_s);
    const auto usecs = static_cast<time_t>((limit_s - static_cast<double>(secs)) * 1e6);
    client.set_connection_timeout(secs, usecs);
    client.set_read_timeout(secs, usecs);
    client.set_write_timeout(secs, usecs);
    const httplib::Headers headers = {{"Accept", "application/json"}, {"X-Vamor-Host-Token", token}};
    const auto r = method == "GET" ? client.Get(path, headers)
                                   : client.Post(path, headers, body ? body->dump(-1, ' ', false, Json::error_handler_t::replace) : "",
                                                 "application/json; charset=utf-8");
    if (!r) throw std::runtime_error(httplib::to_string(r.error()));
    if (r->status >= 400) {
        // Parsed without exceptions, so an error page that is not JSON still gives a message with
        // the bare status, such as "HTTP 500".
        const Json answer = Json::parse(r->body, nullptr, false);
        const std::string error = answer.is_object() ? string_at(answer, "error") : "";
        throw std::runtime_error("HTTP " + std::to_string(r->status) + (error.empty() ? "" : "：" + error));
    }
    // Callers get an object in every case: an empty body counts as {}, while text that is not
    // JSON, or JSON of another kind, becomes an answer with "ok" false.
    if (trim(r->body).empty()) return Json::object();
    Json answer = Json::parse(r->body, nullptr, false);
    if (answer.is_discarded()) return Json{{"ok", false}, {"error", r->body}};
    if (!answer.is_object()) return Json{{"ok", false}};
    return answer;
}

}  // namespace

void YibaoEmbedClient::start(const tk::Widget& anchor, unsigned long owner_hwnd) {
    anchor_ = anchor;
    // A living host is reused, so its page stays as it is and only the window is shown and placed
    // again.
    if (alive()) {
        set_visible(true);
        watch_anchor();
        ensure_worker();
        request_bounds(true);
        return;
    }
    launch(owner_hwnd);
    wait_ready();
    attach(anchor);
}

void YibaoEmbedClient::launch(unsigned long owner_hwnd) {
    // The old worker reads the port and token through call, so it has to be gone before both are
    // replaced.
    stop_worker();
    try {
        port_ = platform::free_loopback_port();
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("内嵌宿主未就绪：") + e.what());
    }
    token_ = new_token();
    // The token goes in the environment, never on the command line, where others can read it.
    const platform::ChildEnv env({"VAMOR_YIBAO_HOST_TOKEN=" + token_});
    std::vector<std::string> args = {program_.string(), "--yibao-webview-host", "--port", std::to_string(port_)};
    if (owner_hwnd) {
        args.push_back("--owner-hwnd");
        args.push_back(std::to_string(owner_hwnd));
    }
    std::vector<char*> argv;
    // `argv` points into the strings of `args`, which must not grow or change after this loop.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string folder = program_.parent_path().string();
    // The host runs in the program's own folder; a bare file name has none, and then the working
    // directory is inherited.
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 makes the host the leader of a new process group, so a Ctrl+C in the desktop's
    // terminal does not reach it. Without the flag set below, the value would be ignored.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program_.c_str(), &actions, &attr, argv.data(), env.envp());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    const std::lock_guard lock(process_mutex_);
    // A code left from an earlier host would make alive() answer false for the new one.
    exit_code_.reset();
    pid_ = rc == 0 ? pid : -1;
    // A failed spawn does not throw here; wait_ready finds no live process and reports code=127.
    if (rc != 0) exit_code_ = 127;
}

// Each round first checks that the process still exists, so a host that dies at once is reported
// without waiting out the limit. A refused connection is normal while the host starts and is only
// remembered for the final message.
void YibaoEmbedClient::wait_ready() {
    std::string last_error;
    for (const auto until = std::chrono::steady_clock::now() + start_limit_; std::chrono::steady_clock::now() < until;) {
        if (!alive()) {
            const std::lock_guard lock(process_mutex_);
            throw std::runtime_error("内嵌宿主进程已退出（code=" + std::to_string(exit_code_.value_or(-1)) + "）");
        }
        try {
            if (truthy(call("GET", "/health", nullptr, 1.5).value("ok", Json(false)))) return;
        } catch (const std::exception& e) {
            last_error = e.what();
        }
        std::this_thread::sleep_for(200ms);
    }
    // A host that never became ready is ended before the throw, so none is left running
    // unattended.
    shutdown();
    throw std::runtime_error("内嵌宿主未就绪：" + (last_error.empty() ? std::string("timeout") : last_error));
}

void YibaoEmbedClient::attach(const tk::Widget& anchor) {
    anchor_ = anchor;
    visible_ = true;
    {
        const std::lock_guard lock(shared_->mutex);
        // The rectangle sent to an earlier host says nothing about this one.
        shared_->last.reset();
    }
    watch_anchor();
    ensure_worker();
    request_bounds(true);
}

void YibaoEmbedClient::set_web_message_handler(std::function<void(const Json&)> handler) { handler_ = std::move(handler); }

std::optional<Bounds> YibaoEmbedClient::read_anchor_rect() {
    try {
        if (!anchor_.exists()) return std::nullopt;
        auto& rt = anchor_.rt();
        const auto number = [&](const char* what) { return std::stoi(rt.call({"winfo", what, anchor_.path()}).text()); };
        Bounds b{number("rootx"), number("rooty"), number("width"), number("height"), visible_.load()};
        // Tk reports 1 by 1 for a widget that has not been laid out yet; such a size must not
        // reach the host window.
        if (b.w < 80 || b.h < 80) return std::nullopt;
        return b;
    } catch (...) {
        return std::nullopt;
    }
}

void YibaoEmbedClient::request_bounds(bool force) {
    const auto b = read_anchor_rect();
    if (!b) return;
    const std::lock_guard lock(shared_->mutex);
    // A waiting record is replaced even when the anchor is back where it was last sent. With x=100
    // sent and x=140 waiting, a return to 100 would otherwise leave the window at 140.
    if (!force && shared_->last == b && !shared_->pending) return;
    shared_->pending = b;
    if (force) shared_->force = true;
}

void YibaoEmbedClient::watch_anchor() {
    if (anchor_watched_) return;
    try {
        auto& rt = anchor_.rt();
        const auto token = life_.token();
        const auto follow = [this, token](const std::vector<std::string>&) {
            if (token.alive()) request_bounds(false);
        };
        // Beside the handlers bound there; both go with the anchor, which the toplevel outlives.
        anchor_.bind_beside(anchor_.path(), "<Configure>", follow);
        // Moving the whole window changes the anchor's screen position without a configure event
        // on the anchor itself.
        anchor_.bind_beside(rt.call({"winfo", "toplevel", anchor_.path()}).text(), "<Configure>", follow);
        // The host's window has nothing left to cover.
        anchor_.on_destroy([this, token] {
            if (!token.alive()) return;
            // Lets the next anchor get its own bindings.
            anchor_watched_ = false;
            end_host_in_background();
        });
        anchor_watched_ = true;
    } catch (...) {
    }
}

void YibaoEmbedClient::ensure_worker() {
    // A thread that has ended but was not joined still counts as joinable; launch joins it, so
    // that a new host gets a new worker.
    if (worker_.joinable()) return;
    {
        const std::lock_guard lock(stop_mutex_);
        stop_ = false;
    }
    worker_ = std::thread([this] { worker_loop(); });
    // Linux allows 15 characters for a thread name, and this one uses them all.
    pthread_setname_np(worker_.native_handle(), "yibao-embed-ipc");
    // The timer renews itself, so the flag prevents a second chain beside the first.
    if (!delivering_) {
        delivering_ = true;
        anchor_.rt().ui().after(200, [this] { drain_events_ui(); }, life_.token());
    }
}

void YibaoEmbedClient::stop_worker() {
    {
        const std::lock_guard lock(stop_mutex_);
        stop_ = true;
    }
    stop_cv_.notify_all();
    // A thread cannot join itself.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void YibaoEmbedClient::worker_loop() {
    auto& ui = anchor_.rt().ui();
    const auto token = life_.token();
    int idle = 0;
    for (;;) {
        if (!alive()) return;
        std::optional<Bounds> record;
        bool force = false;
        {
            const std::lock_guard lock(shared_->mutex);
            record = shared_->pending;
            force = shared_->force;
            // Taken and cleared under one lock, so a rectangle that arrives during the POST stays
            // waiting for the next pass.
            shared_->pending.reset();
            shared_->force = false;
        }
        if (record) {
            bool changed = false;
            {
                const std::lock_guard lock(shared_->mutex);
                changed = shared_->last != record;
            }
            if (force || changed) {
                try {
                    const Json body = bounds_body(*record, false);
                    call("POST", "/bounds", &body, 1.2);
                    const std::lock_guard lock(shared_->mutex);
                    shared_->last = record;
                } catch (...) {
                    // Sent again on the next pass, unless a newer record is waiting already.
                    const std::lock_guard lock(shared_->mutex);
                    if (!shared_->pending) shared_->pending = record;
                }
            }
            idle = 0;
        } else if (++idle >= 10) {
            // Moves that raised no configure event are caught within about 2.5 s.
            idle = 0;
            // Posted to the Tk thread, because reading the anchor calls Tk.
            ui.post([this] { request_bounds(false); }, token);
        }
        try {
            const Json answer = call("GET", "/events", nullptr, 1.0);
            const std::lock_guard lock(shared_->mutex);
            for (const auto& e : answer.value("events", Json::array())) shared_->events.push_back(e);
        } catch (...) {
        }
        std::unique_lock lock(stop_mutex_);
        // Paces the loop at 250 ms, yet returns as soon as a stop is signalled.
        if (stop_cv_.wait_for(lock, 250ms, [this] { return stop_; })) return;
    }
}

void YibaoEmbedClient::drain_events_ui() {
    if (!alive()) {
        // The chain ends with the host; ensure_worker starts another for the next one.
        delivering_ = false;
        return;
    }
    std::vector<Json> events;
    {
        const std::lock_guard lock(shared_->mutex);
        // Swapped out so that handlers run without the lock: one that calls set_visible takes the
        // same mutex and would deadlock.
        events.swap(shared_->events);
    }
    // Events taken while no handler is set are dropped.
    for (const auto& e : events) {
        if (!handler_) break;
        try {
            handler_(e);
        } catch (...) {
        }
    }
    anchor_.rt().ui().after(300, [this] { drain_events_ui(); }, life_.token());
}

void YibaoEmbedClient::send_bounds_async(Bounds b, bool activate) {
    // The thread holds copies and the shared record only: the controller may be gone by its end.
    std::thread([shared = shared_, port = port_, token = token_, b, activate] {
        try {
            const Json body = bounds_body(b, activate);
            host_call(port, token, "POST", "/bounds", &body, 1.2);
            const std::lock_guard lock(shared->mutex);
            shared->last = b;
        } catch (...) {
        }
    }).detach();
}

void YibaoEmbedClient::set_visible(bool visible) {
    // Kept even without a host, since each rectangle read later carries it.
    visible_ = visible;
    if (!alive()) return;
    const auto b = read_anchor_rect();
    // With no usable rectangle the host gets the visibility alone and keeps its place.
    if (!b) {
        std::thread([port = port_, token = token_, visible] {
            try {
                const Json body = {{"visible", visible}, {"activate", visible}};
                host_call(port, token, "POST", "/visible", &body, 1.2);
            } catch (...) {
            }
        }).detach();
        return;
    }
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->pending = b;
        // The worker sends the same rectangle once more, which covers a failed background send.
        shared_->force = true;
        shared_->last.reset();
    }
    send_bounds_async(*b, visible);
}

void YibaoEmbedClient::sync_bounds() { request_bounds(true); }

void YibaoEmbedClient::load_url(const std::string& url) {
    if (!alive()) throw std::runtime_error("内嵌宿主未运行");
    const Json body = {{"url", url}};
    call("POST", "/navigate", &body, 10);
}

void YibaoEmbedClient::enable_auto_capture(bool enabled) {
    // False sends nothing, so it does not take back a script already injected.
    if (!enabled || !alive()) return;
    try {
        const Json body = Json::object();
        call("POST", "/inject_auto", &body, 8);
    } catch (...) {
    }
}

Json YibaoEmbedClient::query_and_capture(const std::string& id_card) {
    if (!alive()) throw std::runtime_error("内嵌宿主未运行");
    const Json body = {{"id_card", trim(id_card)}};
    return call("POST", "/query_and_capture", &body, 12);
}

pid_t YibaoEmbedClient::release_host() {
    {
        const std::lock_guard lock(stop_mutex_);
        stop_ = true;
    }
    stop_cv_.notify_all();
    const std::lock_guard lock(process_mutex_);
    // A stored exit code means the process was already reaped and its number may belong to another
    // one, so it must not be signalled.
    const pid_t pid = exit_code_ ? -1 : pid_;
    pid_ = -1;
    return pid;
}

void YibaoEmbedClient::end_host_in_background() {
    const pid_t pid = release_host();
    if (pid <= 0) return;
    // Copies only: the controller may be gone before the host is.
    std::thread([port = port_, token = token_, pid] { quit_host(port, token, pid); }).detach();
}

// Blocks until the host has ended, unlike end_host_in_background. The port is cleared only after
// the join, because the worker still reads it.
void YibaoEmbedClient::shutdown() {
    quit_host(port_, token_, release_host());
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
    port_ = 0;
    const std::lock_guard lock(shared_->mutex);
    shared_->last.reset();
    shared_->pending.reset();
}

unsigned long YibaoEmbedClient::native_handle(const tk::Widget& toplevel) {
    try {
        // Base 0 accepts the hexadecimal form Tk gives: "0x1a" is 26. On failure 0 makes launch
        // leave out the owner argument.
        return std::stoul(toplevel.rt().call({"wm", "frame", toplevel.path()}).text(), nullptr, 0);
    } catch (...) {
        return 0;
    }
}

}  // namespace vamor::client::insurance
