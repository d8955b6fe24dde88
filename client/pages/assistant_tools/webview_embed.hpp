// The embedded browser of the assistant pages: the browser host process (WebKitGTK, the one the
// medical-insurance check drives) laid over a Tk frame. It covers exactly the frame and follows
// its moves and resizes, hides while its page is not shown or while one of the desktop's dialogs
// or message boxes is open, loads web addresses only and ends with the desktop process. A page's
// request for a new window goes to the system's browser. Tk thread only, but for the waits it
// puts on workers.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/tk/lifetime.hpp"
#include "client/tk/widget.hpp"

namespace vamor::client::insurance {
class YibaoEmbedClient;
}

namespace vamor::client::assistant {

// Records that this program carries the browser host (the desktop program's main does so when it
// was built with WebKitGTK). Any thread.
void set_browser_host_built(bool built);
// True when the embedded browser can run: the host is part of this program (or `program` names
// another one that exists) and a display is set.
bool have_runtime(const std::filesystem::path& program = {});

class WebView {
public:
    // Over `frame`, shown while the page `kind` is (its MainPage tells it through set_page).
    // `program` is the host's executable (this program when empty).
    WebView(const tk::Widget& frame, std::filesystem::path program = {},
            std::chrono::milliseconds start_limit = std::chrono::seconds(20));
    // Ends the host (in the background); it also ends when the frame is destroyed.
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    // Starts the host in the background and shows `url` in it (http or https only); `done` runs on
    // the Tk thread with the failure's reason, or none once the page is asked for.
    void open(const std::string& url, std::function<void(std::optional<std::string> failure)> done);
    // Navigates the running browser (a worker sends it); `done` as for open.
    void load_url(const std::string& url, std::function<void(std::optional<std::string> failure)> done);
    // True once open succeeded and while the host runs.
    bool ready() const;
    // Whether the frame's page is the one shown.
    void set_page_shown(bool shown);
    // Whether one of the desktop's other windows (dialog, message box) is open above it.
    bool covered() const { return covered_; }

    // The host's process id (tests); -1 before it started.
    int pid() const;

private:
    void apply();
    void watch_windows();
    bool other_window_open() const;

    tk::Widget frame_;
    std::filesystem::path program_;
    std::chrono::milliseconds start_limit_;
    std::shared_ptr<insurance::YibaoEmbedClient> host_;
    bool starting_ = false, ready_ = false, shown_ = true, covered_ = false;
    std::optional<bool> sent_;  // the visibility sent last
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
    tk::Lifetime life_;
};

}  // namespace vamor::client::assistant
