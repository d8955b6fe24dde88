#include "client/tk/modal_window.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <tk.h>

#include "client/look.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/tcl_error.hpp"

namespace vamor::client::tk {
namespace {

int number(const Runtime& rt, std::initializer_list<Obj> words) { return std::stoi(rt.call(words).text()); }

// Whether `w` is a field the clerk can type in or choose from now: an entry, a combo box, a spin
// box or a text, neither disabled nor read-only (a read-only combo box is a choice; an empty entry
// showing its placeholder is read-only only until it has the keyboard), laid out.
bool takes_input(const Runtime& rt, const std::string& w, const std::string& window) {
    const std::string cls = rt.call({"winfo", "class", w}).text();
    const bool themed = cls == "TEntry" || cls == "TCombobox" || cls == "TSpinbox";
    if (!themed && cls != "Entry" && cls != "Spinbox" && cls != "Text") return false;
    if (themed) {
        if (rt.call({w, "instate", "disabled"}).text() == "1") return false;
        if (cls != "TCombobox" && rt.call({w, "instate", "readonly"}).text() == "1" && !shows_placeholder(rt, w))
            return false;
    } else {
        const std::string state = rt.call({w, "cget", "-state"}).text();
        if (state == "disabled" || state == "readonly") return false;
    }
    // Laid out up to the window (a scrolling form's fields are mapped only once it is drawn).
    for (std::string at = w; at != window; at = rt.call({"winfo", "parent", at}).text())
        if (rt.call({"winfo", "manager", at}).text().empty()) return false;
    return true;
}

// The first field of `window`, depth first in the order made; the window itself when it has none.
std::string first_field(const Runtime& rt, const std::string& window) {
    std::vector<std::string> stack{window};
    while (!stack.empty()) {
        const std::string w = stack.back();
        stack.pop_back();
        if (w != window && takes_input(rt, w, window)) return w;
        const auto children = rt.call({"winfo", "children", w}).elements();
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if (rt.call({"winfo", "toplevel", *it}).text() == window) stack.push_back(it->text());  // not a box over it
    }
    return window;
}

// Puts the cursor in the first field of `window` when it is first shown, unless one of its fields
// has it already or another window came in front of it. A form still being filled (its fields come
// after the window is shown, a scrolling form's once it is drawn) is looked at again a few times
// while the keyboard stays on the window itself.
void focus_first_field(const Widget& window, int tries_left = 20) {
    if (!window.exists()) return;
    Runtime& rt = window.rt();
    const std::string& w = window.path();
    if (!rt.input_holders().in_front(w)) return;
    if (rt.call({"focus", "-lastfor", w}).text() != w) return;
    const std::string field = first_field(rt, w);
    give_keyboard(rt, w, field);
    // Looked at again while it has no field yet, or its field is not drawn yet.
    if ((field == w || rt.call({"focus", "-lastfor", w}).text() != field) && tries_left > 0)
        rt.ui().after(50, [window, tries_left] { focus_first_field(window, tries_left - 1); }, window.life());
}

// Escape: what the close button of the title bar does now (a window whose work must not be cut
// off refuses it while the work runs).
void request_close(const Widget& window) {
    if (!window.exists()) return;
    const Obj request = window.rt().call({"wm", "protocol", window.path(), "WM_DELETE_WINDOW"});
    if (!request.text().empty()) window.rt().call({"uplevel", "#0", request});
}

// A modal window destroyed without close() (with the page that opened it) gives the input back too.
void on_window_event(ClientData data, XEvent* event) {
    if (event->type != DestroyNotify) return;
    Runtime& rt = *static_cast<Runtime*>(data);
    rt.ui().defer([&rt] { rt.input_holders().give_back(rt, {}); });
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
    hold_input(window_);
    grow_to_content(window_, grow_height);
}

void hold_input(const Widget& window) {
    Runtime& rt = window.rt();
    const std::string& w = window.path();
    window.bind("<Escape>", [window](const auto&) { request_close(window); });
    // Only the first showing puts the cursor in the first field: shown again (restored after being
    // minimised) the window keeps it where the clerk left it.
    window.bind("<Map>", [window, shown = std::make_shared<bool>(false)](const std::vector<std::string>& mapped) {
        if (mapped.empty() || mapped.front() != window.path()) return;
        Runtime& rt = window.rt();
        rt.input_holders().take_when_mapped(rt, window.path());
        if (!std::exchange(*shown, true)) return focus_first_field(window);
        if (rt.input_holders().in_front(window.path())) give_keyboard(rt, window.path());
    }, "%W");
    Tcl_Interp* interp = rt.interp().get();
    if (const Tk_Window tk_window = Tk_NameToWindow(interp, w.c_str(), Tk_MainWindow(interp)))
        Tk_CreateEventHandler(tk_window, StructureNotifyMask, on_window_event, &rt);
    Tcl_ResetResult(interp);
    rt.input_holders().take(rt, w);
}

void ModalWindow::on_close_request(std::function<void()> fn) const {
    window_.rt().call({"wm", "protocol", window_.path(), "WM_DELETE_WINDOW",
                       Obj::list({window_.command([fn = std::move(fn)](const auto&) { fn(); })})});
}

void ModalWindow::wait() const {
    window_.rt().wait_until([w = window_] { return !w.exists(); });
}

void ModalWindow::close() const { close_modal(window_); }

void close_modal(const Widget& window) {
    if (!window.exists()) return;
    Runtime& rt = window.rt();
    const std::string path = window.path();  // `window` may go with the window
    try {
        rt.call({"grab", "release", path});
    } catch (const TclError&) {
    }
    window.destroy();
    rt.input_holders().give_back(rt, path);
}

}  // namespace vamor::client::tk
