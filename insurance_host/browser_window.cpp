/*
 * Shows web pages in an undecorated GTK window and lets other threads drive it. A request thread
 * registers a Pending in pending_ under mutex_, posts a closure to the GTK main loop and blocks on
 * the future; the UI thread settles it, or close_waits fails it once the loop has ended. Script
 * results return the same way through on_eval_done, while messages posted by the page go through
 * on_message into the event queue. Hiding the window moves it off screen and leaves it mapped.
 */
#include "insurance_host/browser_window.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>

#include <future>
#include <stdexcept>

#include "common/text.hpp"
#include "insurance_host/yibao_scripts.hpp"
#include "platform/file_viewer.hpp"

namespace vamor::insurance_host {

using namespace std::chrono_literals;

namespace {

constexpr int kOffScreen = -32000;
// The same name is written out in kMessageBridge and in the signal detail the constructor connects
// to; all three must change together.
constexpr const char* kMessageChannel = "vamorHost";
// The page script posts through chrome.webview.postMessage; this stand-in hands each message to
// the host's script message handler, in every document before the page's own scripts run.
constexpr const char* kMessageBridge = R"js((function () {
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vamorHost;
    if (!h) return;
    window.chrome = window.chrome || {};
    if (!window.chrome.webview)
        window.chrome.webview = {postMessage: function (m) { h.postMessage(typeof m === 'string' ? m : JSON.stringify(m)); }};
})();)js";

// The closure runs once on the UI thread and is freed there.
void post_to_ui(std::function<void()> fn) {
    // GLib passes a single pointer, so the closure goes on the heap. release() hands it to the
    // source, whose destroy notify frees it, even if the source is removed before it ran.
    auto boxed = std::make_unique<std::function<void()>>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed.release(), [](gpointer data) { std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data)); });
}

// Names the wait by id instead of pointing at it: a script that ends after evaluate has given up
// finds no entry in pending_, and its result is dropped.
struct EvalTicket {
    BrowserWindow* self;
    unsigned long id;
};

}  // namespace

// One operation that a request thread waits for: settled once, by the UI thread or by close_waits.
struct BrowserWindow::Pending {
    std::promise<std::optional<std::string>> promise;
    std::future<std::optional<std::string>> future = promise.get_future();
    // Setting a promise twice throws, and two sides may try: close_waits can fail an operation
    // whose closure still runs afterwards. The first one counts, the later one is ignored.
    std::once_flag settled;

    void finish(std::optional<std::string> value) {
        std::call_once(settled, [&] { promise.set_value(std::move(value)); });
    }
    void fail(const std::string& text) {
        std::call_once(settled, [&] { promise.set_exception(std::make_exception_ptr(std::runtime_error(text))); });
    }
};

BrowserWindow::BrowserWindow(EventQueue& events, HostLog& log, unsigned long owner)
    : events_(events), log_(log), owner_(owner) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window_) throw std::runtime_error("无法创建窗口");
    GtkWindow* win = GTK_WINDOW(window_);
    gtk_window_set_title(win, "湘医保（Vamor系统内嵌）");
    gtk_window_set_decorated(win, FALSE);
    gtk_window_set_skip_taskbar_hint(win, TRUE);
    gtk_window_set_skip_pager_hint(win, TRUE);
    gtk_window_set_keep_above(win, FALSE);
    gtk_window_set_default_size(win, 800, 600);
    // Off screen until the client places it.
    gtk_window_move(win, kOffScreen, kOffScreen);
    last_ = {kOffScreen, kOffScreen, 800, 600};

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::vamorHost", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler(content, kMessageChannel);
    WebKitUserScript* bridge = webkit_user_script_new(kMessageBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    web_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    g_object_unref(content);
    if (!web_) throw std::runtime_error("无法创建浏览器控件");

    WebKitSettings* settings = webkit_web_view_get_settings(web_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // The insurance site is forms and tables: drawn without the GPU, the web process does not set
    // up OpenGL before its first page, and it needs about 90 MB less.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    const GdkRGBA white = {1.0, 1.0, 1.0, 1.0};
    webkit_web_view_set_background_color(web_, &white);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_));

    // A close request (the user's close command, Alt+F4) only hides the window.
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* w = static_cast<BrowserWindow*>(self);
                         w->move_to(kOffScreen, kOffScreen, w->last_.w, w->last_.h);
                         // TRUE stops GTK's default handler, which would destroy the window and
                         // leave window_ and web_ dangling.
                         return TRUE;
                     }),
                     this);
    g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<BrowserWindow*>(self)->on_shown();
                         return FALSE;
                     }),
                     this);
    // While automatic capture is on, every document of the site gets the capture script once it
    // has loaded: an injection reaches only the document current at that moment.
    g_signal_connect(web_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         auto* w = static_cast<BrowserWindow*>(self);
                         // Calls inject_now directly: this handler is already on the UI thread,
                         // where on_ui would wait for a closure that cannot run until the handler
                         // returns.
                         if (event == WEBKIT_LOAD_FINISHED && w->auto_enabled_) w->inject_now();
                     }),
                     this);
    // A page that opens a new window: web addresses go to the system browser, the rest nowhere.
    g_signal_connect(web_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) -> gboolean {
                         if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
                         WebKitNavigationAction* action =
                             webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                         const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                         const std::string url = uri ? uri : "";
                         const std::string lower = ascii_lower(url);
                         if (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0) platform::open_in_viewer(url);
                         webkit_policy_decision_ignore(decision);
                         return TRUE;
                     }),
                     nullptr);
    // WebKit starts its web process for the first document only: an empty one now lets that
    // process start while the client still waits for the control channel, not after its first
    // navigation.
    webkit_web_view_load_uri(web_, "about:blank");
}

// Waiting threads are released first. The timer holds a bare pointer to this object, so it must go
// before the object does; owner_watch_ is 0 if it was not started or has removed itself.
BrowserWindow::~BrowserWindow() {
    close_waits();
    if (owner_watch_) g_source_remove(owner_watch_);
    if (window_) gtk_widget_destroy(window_);
}

void BrowserWindow::show() {
    gtk_widget_show_all(window_);
    gtk_window_move(GTK_WINDOW(window_), kOffScreen, kOffScreen);
    if (owner_) {
        owner_watch_ = g_timeout_add(
            1000,
            [](gpointer self) -> gboolean {
                auto* w = static_cast<BrowserWindow*>(self);
                if (w->owner_alive()) return G_SOURCE_CONTINUE;
                // The desktop's window is gone: the host never outlives it.
                w->log_.write("owner window gone");
                w->owner_watch_ = 0;
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            this);
    }
}

// Asking for the attributes of a destroyed window raises BadWindow, which GDK's default handler
// answers by ending the process. The trap turns it into an error code; only a good status without
// an error counts as alive.
bool BrowserWindow::owner_alive() const {
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    XWindowAttributes attributes;
    const Status status = XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(display), owner_, &attributes);
    const int error = gdk_x11_display_error_trap_pop(display);
    return status != 0 && error == 0;
}

void BrowserWindow::on_shown() {
    if (ready_) return;
    if (owner_) {
        GdkDisplay* display = gdk_display_get_default();
        GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, owner_);
        if (foreign) {
            // As the owner's transient the window stays above it and goes with it.
            gdk_window_set_transient_for(gtk_widget_get_window(window_), foreign);
            g_object_unref(foreign);
        } else {
            log_.write("set owner err: owner window " + std::to_string(owner_) + " not found");
        }
    }
    ready_ = true;
    log_.write("form shown");
    // The browser is usable as soon as its window exists.
    core_ = true;
    if (auto_enabled_) inject_now();
    log_.write("core ready");
}

// closed_ is set under the same lock as the sweep: an operation has either registered before and
// is failed here, or sees closed_ and throws at once, so none is left waiting for a loop that has
// ended.
void BrowserWindow::close_waits() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& [id, pending] : pending_) pending->fail("窗体未就绪");
    pending_.clear();
}

// Must not be called on the UI thread: it would block the loop that has to run the closure and
// time out after 30 s. Nor with mutex_ held, which it locks itself.
void BrowserWindow::on_ui(std::function<void()> work) {
    auto pending = std::make_shared<Pending>();
    {
        const std::lock_guard lock(mutex_);
        if (closed_) throw std::runtime_error("窗体未就绪");
        pending_[next_pending_++] = pending;
    }
    // The closure shares ownership of `pending` and may run after the caller has timed out, so
    // `work` must hold its data by value; a reference to the caller's locals would dangle.
    post_to_ui([this, pending, work = std::move(work)] {
        if (!window_ || !web_) return pending->fail("窗体未就绪");
        try {
            work();
            pending->finish(std::nullopt);
        } catch (const std::exception& e) {
            pending->fail(e.what());
        }
    });
    const bool done = pending->future.wait_for(30s) == std::future_status::ready;
    {
        const std::lock_guard lock(mutex_);
        std::erase_if(pending_, [&](const auto& entry) { return entry.second == pending; });
    }
    // A timeout does not cancel the closure, which may still take effect later. Throwing here also
    // keeps get() from blocking without a limit.
    if (!done) throw std::runtime_error("UI 操作超时");
    pending->future.get();
}

// UI thread only. Leaves last_ alone, so parking the window keeps the on-screen placement that
// set_visible(true) restores.
void BrowserWindow::move_to(int x, int y, int w, int h) {
    GtkWindow* win = GTK_WINDOW(window_);
    gtk_window_resize(win, w, h);
    gtk_window_move(win, x, y);
}

// Returns once the load has been started, not when the page has arrived.
void BrowserWindow::navigate(const std::string& url) {
    on_ui([this, url] { webkit_web_view_load_uri(web_, url.c_str()); });
}

void BrowserWindow::place(const Placement& p, bool activate) {
    on_ui([this, p, activate] {
        // last_ and placed_ are touched on the UI thread only, so they need no lock.
        last_ = p;
        placed_ = true;
        move_to(p.x, p.y, p.w, p.h);
        if (activate) gtk_window_present(GTK_WINDOW(window_));
    });
}

void BrowserWindow::set_visible(bool visible, bool activate) {
    on_ui([this, visible, activate] {
        // Hidden means off screen, still shown: WebKit throttles the timers of a hidden page,
        // which would stall a running query.
        if (!visible) return move_to(kOffScreen, kOffScreen, last_.w, last_.h);
        // Before the first place() there is no position to return to, and the window stays off
        // screen.
        if (placed_) move_to(last_.x, last_.y, last_.w, last_.h);
        if (activate) gtk_window_present(GTK_WINDOW(window_));
    });
}

// UI thread only. No callback is given, so errors the script raises in the page do not show up
// here; the catch covers building the script text.
void BrowserWindow::inject_now() {
    try {
        webkit_web_view_evaluate_javascript(web_, auto_capture_js().c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    } catch (const std::exception& e) {
        log_.write(std::string("inject err: ") + e.what());
    }
}

void BrowserWindow::inject_auto(bool set_flag) {
    // Set before injecting, so that a document finishing its load in between is covered by the
    // load-changed handler. Without the flag only the current document gets the script.
    if (set_flag) auto_enabled_ = true;
    on_ui([this] { inject_now(); });
}

// Waits twice: in on_ui until the script has been started, then on its own Pending until
// on_eval_done delivers the result. `limit` covers only the second wait. `expression` is put
// inside parentheses, so statements need a function wrapped around them.
std::optional<Json> BrowserWindow::evaluate(const std::string& expression, std::chrono::milliseconds limit) {
    // The value leaves the page as JSON text made there: WebKit's own conversion of objects does
    // not keep their key order.
    const std::string script = "(function () { var v = (" + expression +
                               "); return v === undefined || v === null ? null : JSON.stringify(v); })()";
    auto pending = std::make_shared<Pending>();
    unsigned long id = 0;
    {
        const std::lock_guard lock(mutex_);
        if (closed_) throw std::runtime_error("窗体未就绪");
        id = next_pending_++;
        pending_[id] = pending;
    }
    const auto forget = [&] {
        const std::lock_guard lock(mutex_);
        pending_.erase(id);
    };
    try {
        on_ui([this, script, id] {
            auto ticket = std::make_unique<EvalTicket>(EvalTicket{this, id});
            webkit_web_view_evaluate_javascript(web_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                                reinterpret_cast<GAsyncReadyCallback>(&BrowserWindow::on_eval_done),
                                                ticket.release());
        });
    } catch (...) {
        forget();
        throw;
    }
    const bool done = pending->future.wait_for(limit) == std::future_status::ready;
    forget();
    if (!done) throw std::runtime_error("读取页面超时");
    const auto text = pending->future.get();
    if (!text) return std::nullopt;
    // The text is JSON made by the page: the string ok arrives with its quotes and loses them
    // here, and 12 becomes a number. NaN is stringified as null and so ends as nullopt below.
    Json value = Json::parse(*text, nullptr, false);
    if (value.is_discarded()) return Json(*text);
    if (value.is_null()) return std::nullopt;
    return value;
}

void BrowserWindow::on_eval_done(void* source, void* result, void* data) {
    const std::unique_ptr<EvalTicket> ticket(static_cast<EvalTicket*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), G_ASYNC_RESULT(result), &error);
    std::shared_ptr<Pending> pending;
    {
        // The shared_ptr is copied under the lock and settled outside it; the entry itself is left
        // for evaluate to erase.
        const std::lock_guard lock(ticket->self->mutex_);
        const auto it = ticket->self->pending_.find(ticket->id);
        if (it != ticket->self->pending_.end()) pending = it->second;
    }
    if (error) {
        if (pending) pending->fail(error->message ? error->message : "脚本执行失败");
        g_error_free(error);
    } else if (pending) {
        if (value && jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            pending->finish(std::string(text ? text : ""));
            g_free(text);
        } else {
            pending->finish(std::nullopt);
        }
    }
    if (value) g_object_unref(value);
}

// Runs inside a GLib signal emission, whose C code an exception must not unwind through, so a
// message that fails to decode is dropped.
void BrowserWindow::on_message(void*, void* js_result, void* data) {
    try {
        auto* self = static_cast<BrowserWindow*>(data);
        // Borrowed from the result, so unlike the value in on_eval_done it is not unreferenced.
        JSCValue* value = webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(js_result));
        if (!value) return;
        char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
        if (!text) return;
        const std::string message(text);
        g_free(text);
        self->events_.push(EventQueue::decode_message(message));
    } catch (...) {
    }
}

void BrowserWindow::quit() {
    on_ui([this] {
        move_to(kOffScreen, kOffScreen, last_.w, last_.h);
        // Only marks the loop to end: control still returns to the wrapper in on_ui, which settles
        // the wait, so the caller gets its answer.
        gtk_main_quit();
    });
}

}  // namespace vamor::insurance_host
