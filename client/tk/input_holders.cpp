#include "client/tk/input_holders.hpp"

#include <algorithm>

#include "client/tk/runtime.hpp"
#include "client/tk/tcl_error.hpp"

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

}  // namespace vamor::client::tk
