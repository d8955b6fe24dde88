// The desktop's side of the browser host: starts `vamor --yibao-webview-host` on a free port,
// keeps its window laid over an anchor widget of the check page, forwards commands over the
// control channel and hands the page script's messages to a handler on the Tk thread every 0.3 s.
// Created and driven on the Tk thread; one controller drives one host process.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "client/tk/lifetime.hpp"
#include "client/tk/widget.hpp"

namespace vamor::client::insurance {

// The anchor's rectangle in screen pixels and whether the host window should show.
struct Bounds {
    int x = 0, y = 0, w = 0, h = 0;
    bool visible = true;
    bool operator==(const Bounds&) const = default;
};

class YibaoEmbedClient {
public:
    // `program` is the executable started as the host (this executable by default); `start_limit`
    // is how long start waits for the host to answer.
    explicit YibaoEmbedClient(std::filesystem::path program = {},
                              std::chrono::milliseconds start_limit = std::chrono::seconds(20));
    // Ends the worker and the host (the host in the background). The host also ends when its
    // anchor widget is destroyed, and with this process (it watches its owner and parent).
    ~YibaoEmbedClient();
    YibaoEmbedClient(const YibaoEmbedClient&) = delete;
    YibaoEmbedClient& operator=(const YibaoEmbedClient&) = delete;

    // True while a started host process has not exited.
    bool alive();

    // Starts the host (or, when it is alive, only shows and places it) over `anchor`, owned by
    // the X11 window `owner_hwnd` (0 = none). Waits up to the start limit (20 s) for /health. Throws
    // std::runtime_error "内嵌宿主进程已退出（code=N）" or "内嵌宿主未就绪：…".
    void start(const tk::Widget& anchor, unsigned long owner_hwnd = 0);
    // start in three steps, for a caller that waits on a worker thread: launch spawns the host
    // (on a thread that lives as long as the host should: its parent-death signal follows that
    // thread); wait_ready waits for /health (any thread; throws as start does, the host ended);
    // attach lays the ready host over `anchor` (Tk thread). Nothing else may use the controller
    // between launch and the end of wait_ready.
    void launch(unsigned long owner_hwnd = 0);
    void wait_ready();
    void attach(const tk::Widget& anchor);
    void set_web_message_handler(std::function<void(const Json&)> handler);
    // Shows (raised) or hides the host window; sends in the background, failures ignored.
    void set_visible(bool visible);
    // Sends the anchor's rectangle on the next worker pass even when unchanged.
    void sync_bounds();
    // Navigates the browser; throws "内嵌宿主未运行" when not alive, or the call's failure.
    void load_url(const std::string& url);
    // With true and a live host, makes the page capture script present (failures ignored).
    void enable_auto_capture(bool enabled = true);
    // Starts one query in the page; the host's answer ({"ok", "result"}). Throws like load_url.
    Json query_and_capture(const std::string& id_card);
    // Asks the host to quit and makes sure its process ends.
    void shutdown();

    int port() const { return port_; }
    pid_t pid() const { return pid_; }

    // The native handle of `toplevel`'s window for --owner-hwnd (its X11 frame window).
    static unsigned long native_handle(const tk::Widget& toplevel);

private:
    Json call(const std::string& method, const std::string& path, const Json* body, double limit_s);
    std::optional<Bounds> read_anchor_rect();
    void request_bounds(bool force);
    void watch_anchor();
    // Takes the host process out of this controller (alive() is false from here) and tells the
    // worker to stop; the process, or -1 when none runs.
    pid_t release_host();
    void end_host_in_background();
    void ensure_worker();
    void worker_loop();
    void drain_events_ui();
    void send_bounds_async(Bounds b, bool activate);
    void stop_worker();

    std::filesystem::path program_;
    std::chrono::milliseconds start_limit_;
    tk::Widget anchor_;
    tk::Lifetime life_;
    int port_ = 0;
    std::string token_;
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
    std::mutex process_mutex_;
    std::function<void(const Json&)> handler_;
    std::atomic<bool> visible_{true};
    bool anchor_watched_ = false;
    bool delivering_ = false;

    // Pending bounds, force flag, last bounds sent and the event list, under one lock; shared
    // with the one-shot sending threads.
    struct Shared {
        std::mutex mutex;
        std::optional<Bounds> pending, last;
        bool force = false;
        std::vector<Json> events;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();

    std::thread worker_;
    std::mutex stop_mutex_;
    std::condition_variable stop_cv_;
    bool stop_ = false;
};

}  // namespace vamor::client::insurance
