#include "client/tk/modal_window.hpp"

#include <algorithm>

#include "client/look.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/tcl_error.hpp"

namespace vamor::client::tk {
namespace {

int number(const Runtime& rt, std::initializer_list<Obj> words) { return std::stoi(rt.call(words).text()); }

void grab(const Widget& w) {
    try {
        w.rt().call({"grab", "set", w.path()});
    } catch (const TclError&) {
        // Not viewable yet: the <Map> binding grabs again once it is.
    }
}

}  // namespace

std::string centred_geometry(int px, int py, int pw, int ph, int w, int h) {
    const int x = std::max(0, px + (pw - w) / 2), y = std::max(0, py + (ph - h) / 2);
    return std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
}

ModalWindow::ModalWindow(const Widget& parent, const std::string& title, int width, int height,
                         const std::string& surface, bool grow_height) {
    Runtime& rt = parent.rt();
    const std::string owner = rt.call({"winfo", "toplevel", parent.path()}).text();
    window_ = create(rt.root(), "toplevel", {"-background", color(surface)});
    const std::string& w = window_.path();
    rt.call({"wm", "title", w, title});
    rt.call({"wm", "resizable", w, 0, 0});
    if (rt.call({"winfo", "ismapped", owner}).text() == "1") rt.call({"wm", "transient", w, owner});
    rt.call({"wm", "geometry", w,
             centred_geometry(number(rt, {"winfo", "rootx", owner}), number(rt, {"winfo", "rooty", owner}),
                              number(rt, {"winfo", "width", owner}), number(rt, {"winfo", "height", owner}), width,
                              height)});
    on_close_request([self = *this] { self.close(); });
    window_.bind("<Map>", [win = window_](const std::vector<std::string>& mapped) {
        if (!mapped.empty() && mapped.front() == win.path()) grab(win);
    }, "%W");
    grab(window_);
    grow_to_content(window_, grow_height);
}

void ModalWindow::on_close_request(std::function<void()> fn) const {
    window_.rt().call({"wm", "protocol", window_.path(), "WM_DELETE_WINDOW",
                       Obj::list({window_.command([fn = std::move(fn)](const auto&) { fn(); })})});
}

void ModalWindow::wait() const {
    window_.rt().wait_until([w = window_] { return !w.exists(); });
}

void ModalWindow::close() const {
    if (!window_.exists()) return;
    window_.rt().call({"grab", "release", window_.path()});
    window_.destroy();
}

}  // namespace vamor::client::tk
