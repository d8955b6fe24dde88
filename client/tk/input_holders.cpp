#include "client/tk/input_holders.hpp"

#include <algorithm>

#include "client/tk/runtime.hpp"
#include "client/tk/tcl_error.hpp"
#include "client/tk/widget.hpp"

namespace vamor::client::tk {
namespace {

// Also false for a window being destroyed.
bool exists(const Runtime& rt, const std::string& path) {
    try {
        return !path.empty() && rt.call({"winfo", "exists", path}).text() == "1";
    } catch (const TclError&) {
        return false;
    }
}

}  // namespace

void InputHolders::take(Runtime& rt, const std::string& window) {
    std::erase_if(holders_, [&](const std::string& w) { return w == window || !exists(rt, w); });
    holders_.push_back(window);
    take_when_mapped(rt, window);
}

void InputHolders::take_when_mapped(Runtime& rt, const std::string& window) {
    if (!in_front(window)) return;
    try {
        rt.call({"grab", "set", window});
    } catch (const TclError&) {
        // Not viewable yet (it grabs once mapped), or another application holds the grab.
    }
}

void InputHolders::give_back(Runtime& rt, const std::string& window) {
    std::erase_if(holders_, [&](const std::string& w) { return w == window || !exists(rt, w); });
    if (holders_.empty()) return;
    const std::string front = holders_.back();
    try {
        for (const auto& held : rt.call({"grab", "current"}).elements())
            if (exists(rt, held.text())) return;  // it holds the grab already, or a window outside the line does
        if (rt.call({"winfo", "viewable", front}).text() != "1") return;  // it grabs once mapped again
        rt.call({"grab", "set", front});
        rt.call({"raise", front});
        // The keyboard too: without a window manager nothing else gives it back.
        const std::string focus = rt.call({"focus"}).text();
        if (focus.empty() || rt.call({"winfo", "toplevel", focus}).text() != front)
            rt.call({"focus", "-force", rt.call({"focus", "-lastfor", front})});
    } catch (const TclError&) {
        // Another application holds the grab, or the application is going away.
    }
}

bool keyboard_to(const Widget& widget) {
    if (!widget.exists()) return false;
    Runtime& rt = widget.rt();
    if (rt.call({"winfo", "viewable", widget.path()}).text() != "1") return false;
    const std::string focus = rt.call({"focus"}).text();
    if (focus == widget.path()) return true;
    if (exists(rt, focus) &&
        rt.call({"winfo", "toplevel", focus}).text() != rt.call({"winfo", "toplevel", widget.path()}).text())
        return false;
    // Without the keyboard in this program, "focus" only sets what the window gives back.
    rt.call({"focus", widget.path()});
    return true;
}

namespace {

void keyboard_once_viewable(const Widget& widget, int tries_left) {
    if (!widget.exists()) return;
    if (widget.rt().call({"winfo", "viewable", widget.path()}).text() == "1") return void(keyboard_to(widget));
    if (tries_left > 0)
        widget.rt().ui().after(25, [widget, tries_left] { keyboard_once_viewable(widget, tries_left - 1); }, widget.life());
}

}  // namespace

void keyboard_to_when_shown(const Widget& widget) {
    widget.rt().ui().defer([widget] { keyboard_once_viewable(widget, 40); }, widget.life());
}

}  // namespace vamor::client::tk
