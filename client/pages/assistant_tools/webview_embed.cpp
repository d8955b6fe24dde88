#include "client/pages/assistant_tools/webview_embed.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "client/pages/insurance/yibao_embed_client.hpp"
#include "client/tk/runtime.hpp"
#include "platform/file_viewer.hpp"

namespace vamor::client::assistant {
namespace {

std::atomic<bool>& host_built() {
    static std::atomic<bool> built{false};
    return built;
}

using Done = std::function<void(std::optional<std::string>)>;

}  // namespace

void set_browser_host_built(bool built) { host_built() = built; }

bool have_runtime(const std::filesystem::path& program) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    if (program.empty()) return host_built();
    return ::access(program.c_str(), X_OK) == 0;
}

WebView::WebView(const tk::Widget& frame, std::filesystem::path program, std::chrono::milliseconds start_limit)
    : frame_(frame), program_(std::move(program)), start_limit_(start_limit) {
    watch_windows();
}

WebView::~WebView() {
    life_.end();
    // A host still starting is ended by its worker, which sees the flag; a running one goes with
    // its controller (and went already when the frame was destroyed first).
    *cancelled_ = true;
}

void WebView::open(const std::string& url, Done done) {
    if (!platform::web_address(url)) return done("只能打开 http 或 https 网址");
    if (ready()) return load_url(url, std::move(done));
    if (starting_) return done("内嵌浏览器正在启动");
    if (!have_runtime(program_)) return done("本机未就绪 WebKitGTK");
    starting_ = true;
    ready_ = false;
    sent_.reset();
    host_ = std::make_shared<insurance::YibaoEmbedClient>(program_, start_limit_);
    unsigned long owner = 0;
    try {
        tk::Runtime& rt = frame_.rt();
        owner = insurance::YibaoEmbedClient::native_handle(
            tk::Widget(rt, rt.call({"winfo", "toplevel", frame_.path()}).text()));
    } catch (const std::exception&) {
    }
    // Spawned from the Tk thread: the host's parent-death signal follows the thread that started
    // it, and a worker thread ends at once.
    host_->launch(owner);
    frame_.rt().ui().run_async(
        [host = host_, url, cancelled = cancelled_] {
            host->wait_ready();
            if (!*cancelled) host->load_url(url);
            if (*cancelled) host->shutdown();
        },
        [this, done = std::move(done)](tk::Result<void> r) {
            starting_ = false;
            if (!r.ok()) {
                host_.reset();
                return done(r.error());
            }
            host_->attach(frame_);
            ready_ = true;
            sent_ = true;  // attach shows it
            covered_ = other_window_open();
            apply();
            done(std::nullopt);
        },
        life_.token());
}

void WebView::load_url(const std::string& url, Done done) {
    if (!platform::web_address(url)) return done("只能打开 http 或 https 网址");
    if (!ready()) return done("内嵌浏览器未运行");
    frame_.rt().ui().run_async([host = host_, url] { host->load_url(url); },
                               [this, done = std::move(done)](tk::Result<void> r) {
                                   if (r.ok()) {
                                       apply();
                                       host_->sync_bounds();
                                   }
                                   done(r.ok() ? std::nullopt : std::optional<std::string>(r.error()));
                               },
                               life_.token());
}

bool WebView::ready() const { return ready_ && host_ && host_->alive(); }

int WebView::pid() const { return host_ ? static_cast<int>(host_->pid()) : -1; }

void WebView::set_page_shown(bool shown) {
    shown_ = shown;
    apply();
}

void WebView::apply() {
    if (!ready()) return;
    const bool visible = shown_ && !covered_;
    if (sent_ == visible) return;
    sent_ = visible;
    host_->set_visible(visible);
    if (visible) host_->sync_bounds();
}

// Tk raises no event on the main window when a dialog opens over it: the class bindings of every
// toplevel (our dialogs) and of Tk's message boxes tell the browser to step aside.
void WebView::watch_windows() {
    const auto token = life_.token();
    const auto look_again = [this, token](const std::vector<std::string>&) {
        if (!token.alive()) return;
        // Looked at once the event's window has settled (a destroyed one is gone by then).
        frame_.rt().ui().defer([this] {
            covered_ = other_window_open();
            apply();
        }, life_.token());
    };
    // Taken out of the class bindings again when the frame goes.
    for (const char* cls : {"Toplevel", "Dialog"})
        for (const char* event : {"<Map>", "<Unmap>", "<Destroy>"}) frame_.bind_beside(cls, event, look_again);
}

bool WebView::other_window_open() const {
    try {
        tk::Runtime& rt = frame_.rt();
        const std::string own = rt.call({"winfo", "toplevel", frame_.path()}).text();
        for (const auto& w : rt.call({"wm", "stackorder", "."}).elements()) {
            const std::string path = w.text();
            if (path == own || rt.call({"winfo", "exists", path}).text() != "1") continue;
            const std::string cls = rt.call({"winfo", "class", path}).text();
            if (cls == "Toplevel" || cls == "Dialog") return true;
        }
    } catch (const std::exception&) {
    }
    return false;
}

}  // namespace vamor::client::assistant
