// What the control channel asks of the host's window and browser. The implementation runs each
// operation on the UI thread and waits for it (at most 30 s); a failure throws
// std::runtime_error with its Chinese text ("窗体未就绪", "UI 操作超时", "读取页面超时", …).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/json.hpp"

namespace vamor::insurance_host {

struct Placement {
    int x = 0, y = 0, w = 400, h = 300;
};

class HostUi {
public:
    virtual ~HostUi() = default;

    // Any thread, never waits: the window has been shown once / the browser is ready.
    virtual bool ready() const = 0;
    virtual bool core_ready() const = 0;

    virtual void navigate(const std::string& url) = 0;
    // Shows the window at `p` (screen pixels); `activate` also brings it to the front.
    virtual void place(const Placement& p, bool activate) = 0;
    // Shows the window where it was last placed, or hides it (moves it off screen).
    virtual void set_visible(bool visible, bool activate) = 0;
    // Sets the auto flag (the capture script comes back whenever the browser becomes ready) and
    // queues the capture script in the current document without waiting for it.
    virtual void inject_auto(bool set_flag) = 0;
    // Runs `expression` in the current document and gives its value, turned into JSON text inside
    // the page (so objects keep their key order); nothing for undefined and null.
    virtual std::optional<Json> evaluate(const std::string& expression, std::chrono::milliseconds limit) = 0;
    // Hides the window and ends the UI loop.
    virtual void quit() = 0;
};

}  // namespace vamor::insurance_host
