/*
 * Remembers which top-level windows were last acted in and picks the one a dialog should belong
 * to. Bindings on all widgets pass each press to note(), which resolves the widget to its shown
 * window and moves that to the end of a short list. owner_for() resolves its candidates the same
 * way at the time of asking, so windows closed since then are not returned.
 */
#include "client/tk/acting_window.hpp"

#include <algorithm>

#include "client/tk/runtime.hpp"
#include "client/tk/tcl_error.hpp"

namespace vamor::client::tk {
namespace {

constexpr std::size_t kRemembered = 16;

// ".a.b" gives ".a"; ".a" and "." both give ".", where the climb in shown_window ends.
std::string parent_path(const std::string& path) {
    const auto dot = path.rfind('.');
    return dot == 0 || dot == std::string::npos ? "." : path.substr(0, dot);
}

// Tk's own dialogs (a message box, a file dialog) go when answered: nothing else belongs to them.
bool tk_dialog(const std::string& path) { return path.compare(path.rfind('.') + 1, 4, "__tk") == 0; }

// The nearest shown top-level window at or above `path`; "" when there is none.
std::string shown_window(const Runtime& rt, std::string path) {
    try {
        while (!path.empty()) {
            if (rt.call({"winfo", "exists", path}).text() == "1") {
                const std::string top = rt.call({"winfo", "toplevel", path}).text();
                // A Tk menu is a top-level window of its own, so it has to be ruled out by class.
                if (top == path && !tk_dialog(path) && rt.call({"winfo", "class", path}).text() != "Menu" &&
                    rt.call({"winfo", "viewable", path}).text() == "1")
                    return path;
                if (top != path) {
                    path = top;
                    continue;
                }
            }
            if (path == ".") return {};
            // A closed, hidden or excluded window hands over to its parent: a message box
            // ".w.__tk__messagebox" leads to ".w".
            path = parent_path(path);
        }
    } catch (const TclError&) {
        // The application window is gone.
    }
    return {};
}

}  // namespace

void ActingWindows::install(Runtime& rt) {
    // The callback keeps `this` and `rt`, so both must outlive the bindings.
    const std::string acted =
        rt.callbacks().add("", [this, &rt](const std::vector<std::string>& args) {
            if (!args.empty()) note(rt, args.front());
        });
    for (const char* event : {"<ButtonPress>", "<KeyPress>"})
        rt.callbacks().add_binding("", "all", event, bind_script(acted, {}, "%W"));
}

void ActingWindows::note(Runtime& rt, const std::string& widget) {
    const std::string window = shown_window(rt, widget);
    if (window.empty()) return;
    // Removing the earlier entry first keeps each window in the list once, at its latest position.
    std::erase(recent_, window);
    recent_.push_back(window);
    if (recent_.size() > kRemembered) recent_.erase(recent_.begin());
}

std::string ActingWindows::owner_for(Runtime& rt, const std::string& wanted) const {
    if (!wanted.empty() && wanted != ".") {
        // A result of "." is not accepted yet, so the grab and the recent windows are tried first.
        const std::string own = shown_window(rt, wanted);
        if (!own.empty() && own != ".") return own;
    }
    try {
        const auto grabs = rt.call({"grab", "current"}).elements();
        if (!grabs.empty()) {
            const std::string held = shown_window(rt, grabs.front().text());
            if (!held.empty()) return held;
        }
    } catch (const TclError&) {
    }
    for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
        const std::string window = shown_window(rt, *it);
        if (!window.empty()) return window;
    }
    return ".";
}

}  // namespace vamor::client::tk
