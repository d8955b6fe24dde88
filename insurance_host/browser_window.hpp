// The host's borderless window with the WebKitGTK browser that fills it. Built and driven on the
// UI thread (the GTK main loop); the HostUi operations may be called from any other thread and
// wait for their work item there.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "insurance_host/event_queue.hpp"
#include "insurance_host/host_log.hpp"
#include "insurance_host/host_ui.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace vamor::insurance_host {

class BrowserWindow final : public HostUi {
public:
    // UI thread, after gtk_init: builds the window off screen and the browser in it; `owner` is
    // the X11 window the host window belongs to (0 = none). Throws std::runtime_error.
    BrowserWindow(EventQueue& events, HostLog& log, unsigned long owner);
    ~BrowserWindow() override;
    BrowserWindow(const BrowserWindow&) = delete;
    BrowserWindow& operator=(const BrowserWindow&) = delete;

    // UI thread: shows the window (still off screen) and starts watching the owner window.
    void show();
    // Fails every waiting operation: called when the UI loop has ended.
    void close_waits();

    bool ready() const override { return ready_; }
    bool core_ready() const override { return core_; }
    void navigate(const std::string& url) override;
    void place(const Placement& p, bool activate) override;
    void set_visible(bool visible, bool activate) override;
    void inject_auto(bool set_flag) override;
    std::optional<Json> evaluate(const std::string& expression, std::chrono::milliseconds limit) override;
    void quit() override;

    struct Pending;

private:
    // Runs `work` on the UI thread and waits for it (at most 30 s); its exception is rethrown here.
    void on_ui(std::function<void()> work);
    void on_shown();
    void move_to(int x, int y, int w, int h);
    void inject_now();
    bool owner_alive() const;

    EventQueue& events_;
    HostLog& log_;
    unsigned long owner_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* web_ = nullptr;
    std::atomic<bool> ready_{false}, core_{false}, auto_enabled_{false};
    // Where the window was last placed on screen (its size is kept while it is off screen).
    Placement last_{};
    bool placed_ = false;
    unsigned owner_watch_ = 0;

    std::mutex mutex_;
    std::map<unsigned long, std::shared_ptr<Pending>> pending_;
    unsigned long next_pending_ = 1;
    bool closed_ = false;

    static void on_eval_done(void* source, void* result, void* data);
    static void on_message(void* manager, void* js_result, void* data);
};

}  // namespace vamor::insurance_host
