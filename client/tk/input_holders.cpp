#include "client/tk/input_holders.hpp"

#include <algorithm>
#include <utility>

#include <tk.h>

#include "client/tk/runtime.hpp"
#include "client/tk/tcl_error.hpp"
#include "client/tk/widget.hpp"
// After every other header: Xlib's macros (None, Success, Status …) clash with their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vamor::client::tk {
namespace {

Display* display_of(const Runtime& rt) { return Tk_Display(Tk_MainWindow(rt.interp().get())); }

// Windows of other programs and of the window manager come and go while they are looked at: an
// X error about one that went is expected, not fatal.
class IgnoreXErrors {
public:
    explicit IgnoreXErrors(Display* d) : handler_(Tk_CreateErrorHandler(d, -1, -1, -1, nullptr, nullptr)) {}
    ~IgnoreXErrors() { Tk_DeleteErrorHandler(handler_); }
    IgnoreXErrors(const IgnoreXErrors&) = delete;
    IgnoreXErrors& operator=(const IgnoreXErrors&) = delete;

private:
    Tk_ErrorHandler handler_;
};

// A window property holding one window id (0 when it is not set).
Window window_property(Display* d, Window of, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    Window found = 0;
    if (XGetWindowProperty(d, of, XInternAtom(d, name, False), 0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                           &data) == Success &&
        items == 1 && format == 32)
        found = *reinterpret_cast<Window*>(data);
    if (data) XFree(data);
    return found;
}

// Whether X window `w` is one of this program's or inside one; `path` gets the path of its Tk
// window ("" for a top-level window's wrapper, which has none: then its window's).
bool ours(Display* d, Window w, std::string* path = nullptr) {
    while (w != 0) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) return false;
        const Tk_Window found = Tk_IdToWindow(d, w);
        if (found && path) {
            if (Tk_PathName(found)) *path = Tk_PathName(found);
            for (unsigned i = 0; path->empty() && i < count; ++i)
                if (const Tk_Window inner = Tk_IdToWindow(d, children[i]); inner && Tk_PathName(inner))
                    *path = Tk_PathName(inner);
        }
        if (children) XFree(children);
        if (found) return true;
        if (parent == root) return false;
        w = parent;
    }
    return false;
}

// keyboard_at(), and the path of the program's window that has the keyboard, when one has.
KeyboardAt locate_keyboard(const Runtime& rt, std::string* window) {
    Display* d = display_of(rt);
    const IgnoreXErrors ignore(d);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    const Window root = DefaultRootWindow(d);
    if (focus == None || focus == PointerRoot || focus == root) return KeyboardAt::nowhere;
    if (ours(d, focus, window)) return KeyboardAt::here;
    // A window manager gives its own windows the keyboard between clients (its check window when no
    // client has it, a frame for a moment): the window it calls active tells then.
    const Window manager = window_property(d, root, "_NET_SUPPORTING_WM_CHECK");
    if (manager == 0) return KeyboardAt::elsewhere;
    if (focus == manager) return KeyboardAt::nowhere;
    const Window active = window_property(d, root, "_NET_ACTIVE_WINDOW");
    if (active == 0) return KeyboardAt::nowhere;
    return ours(d, active, window) ? KeyboardAt::here : KeyboardAt::elsewhere;
}

// The path of the top-level window at or above `path` that still exists ("" when none does).
std::string window_of(const Runtime& rt, std::string path) {
    while (!path.empty() && !exists(rt, path)) {
        const auto dot = path.rfind('.');
        path = dot == 0 || dot == std::string::npos ? (path == "." ? "" : ".") : path.substr(0, dot);
    }
    return path.empty() ? path : rt.call({"winfo", "toplevel", path}).text();
}

// Whether top-level window `window` is `holder` or lies inside it (a combo box's list).
bool within(const std::string& window, const std::string& holder) {
    return window == holder || window.starts_with(holder == "." ? "." : holder + ".");
}

// Whether `field` of top-level window `window` is in view, or will be once the window is drawn:
// laid out up to the window, and on the tab shown where it lies in a notebook. A page put away
// (pack forget) is not.
bool in_view(const Runtime& rt, const std::string& field, const std::string& window) {
    if (!exists(rt, field)) return false;
    for (std::string at = field; at != window; at = rt.call({"winfo", "parent", at}).text()) {
        if (at.empty() || at == ".") return false;
        const std::string manager = rt.call({"winfo", "manager", at}).text();
        if (manager.empty()) return false;
        if (manager == "notebook" && rt.call({rt.call({"winfo", "parent", at}), "select"}).text() != at) return false;
    }
    return true;
}

// Moves the keyboard as give_keyboard() says; `may_take`: whether it may leave where it is.
void move_keyboard(Runtime& rt, const std::string& window, const std::string& field, bool raise, bool may_take) {
    if (!exists(rt, window)) return;
    // A window not shown yet gets the field asked for before once it is (Tk keeps it till then).
    if (field.empty() && rt.call({"winfo", "viewable", window}).text() != "1") return;
    std::string target = field;
    if (target.empty()) {
        target = rt.call({"focus", "-lastfor", window}).text();
        if (target == window) target = rt.input_holders().noted_field(window);
    }
    if (!in_view(rt, target, window)) target = window;
    rt.input_holders().note_field(window, target);
    if (!may_take) {
        // Noted: Tk gives it the keyboard when the program gets it back.
        rt.call({"focus", target});
        return;
    }
    if (raise) rt.call({"raise", window});
    rt.call({"focus", "-force", target});
}

}  // namespace

bool exists(const Runtime& rt, const std::string& path) {
    try {
        return !path.empty() && rt.call({"winfo", "exists", path}).text() == "1";
    } catch (const TclError&) {
        return false;
    }
}

KeyboardAt keyboard_at(const Runtime& rt) { return locate_keyboard(rt, nullptr); }

void give_keyboard(Runtime& rt, const std::string& window, const std::string& field, bool raise) {
    try {
        move_keyboard(rt, window, field, raise, keyboard_at(rt) != KeyboardAt::elsewhere);
    } catch (const TclError&) {
        // The window is going away.
    }
}

// The registration of the watch over the program's X events, and what it saw since it last looked.
struct InputHolders::Watch {
    explicit Watch(Runtime& runtime) : rt(runtime), display(display_of(runtime)) {
        Tk_CreateGenericHandler(on_event, this);
    }
    ~Watch() { Tk_DeleteGenericHandler(on_event, this); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    Runtime& rt;
    Display* display;
    bool looking = false;
    std::string pressed;  // the window of the last press

    static int on_event(ClientData data, XEvent* event) {
        auto& watch = *static_cast<Watch*>(data);
        if (event->xany.display != watch.display) return 0;
        if (event->type == FocusIn) {
            const int detail = event->xfocus.detail;
            if (detail == NotifyPointer || detail == NotifyInferior) return 0;
        } else if (event->type != ButtonPress) {
            return 0;
        }
        const Tk_Window window = Tk_IdToWindow(watch.display, event->xany.window);
        if (!window) return 0;
        if (event->type == ButtonPress && Tk_PathName(window)) watch.pressed = Tk_PathName(window);
        if (!watch.looking) {
            watch.looking = true;
            Runtime& rt = watch.rt;
            rt.ui().defer([&rt] { rt.input_holders().look(rt); });
        }
        return 0;  // Tk handles the event as ever
    }
};

InputHolders::InputHolders() = default;
InputHolders::~InputHolders() = default;

void InputHolders::install(Runtime& rt) {
    if (!watch_) watch_ = std::make_unique<Watch>(rt);
}

void InputHolders::look(Runtime& rt) {
    if (!watch_) return;
    watch_->looking = false;
    const std::string pressed = std::exchange(watch_->pressed, {});
    try {
        std::string holder;
        for (const auto& held : rt.call({"grab", "current"}).elements())
            if (exists(rt, held.text())) holder = rt.call({"winfo", "toplevel", held}).text();
        // A menu or a combo box's list holds the grab only while it is open, and handles its own.
        if (holder.empty() || rt.call({"wm", "overrideredirect", holder}).text() == "1") return;
        const std::string pressed_in = window_of(rt, pressed);
        if (!pressed_in.empty() && !within(pressed_in, holder)) {
            // The clerk pressed in the program: the keyboard may come too.
            return move_keyboard(rt, holder, {}, true, true);
        }
        // The keyboard in a window the holder blocks (Tk does not count it as having the keyboard).
        std::string in;
        if (locate_keyboard(rt, &in) != KeyboardAt::here) return;
        in = window_of(rt, in);
        if (in.empty() || within(in, holder)) return;
        move_keyboard(rt, holder, {}, true, true);
    } catch (const TclError&) {
        // The application is going away.
    }
}

void InputHolders::forget_gone(Runtime& rt, const std::string& going, std::string* came_from) {
    std::erase_if(holders_, [&](const Holder& h) {
        const bool gone = h.window == going || !exists(rt, h.window);
        if (gone && came_from && !h.came_from.empty()) *came_from = h.came_from;
        return gone;
    });
}

void InputHolders::take(Runtime& rt, const std::string& window) {
    forget_gone(rt, window);
    Holder holder{window, {}, {}};
    try {
        // Tk's file dialog grabs by itself: it gets the grab back when this window goes.
        for (const auto& held : rt.call({"grab", "current"}).elements()) {
            const std::string h = held.text();
            if (h != window && exists(rt, h) && rt.call({"winfo", "toplevel", h}).text() == h &&
                rt.call({"wm", "overrideredirect", h}).text() != "1" &&
                std::none_of(holders_.begin(), holders_.end(), [&](const Holder& o) { return o.window == h; }))
                holders_.push_back({h, {}, {}});
        }
        const std::string focus = rt.call({"focus"}).text();
        if (exists(rt, focus) && !within(rt.call({"winfo", "toplevel", focus}).text(), window))
            holder.came_from = focus;
        else
            holder.came_from = rt.call({"wm", "transient", window}).text();
    } catch (const TclError&) {
    }
    holders_.push_back(std::move(holder));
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
    std::string came_from;
    forget_gone(rt, window, &came_from);
    try {
        for (const auto& held : rt.call({"grab", "current"}).elements())
            if (exists(rt, held.text())) return;  // it holds the grab already, or a window outside the line does
        if (!holders_.empty()) {
            const std::string front = holders_.back().window;
            if (rt.call({"winfo", "viewable", front}).text() != "1") return;  // it grabs once mapped again
            rt.call({"grab", "set", front});
            return give_keyboard(rt, front, {}, true);
        }
        // The keyboard goes back where it came from when no window took it: without a window
        // manager nothing else gives it back.
        const std::string to = window_of(rt, came_from);
        if (to.empty() || exists(rt, rt.call({"focus"}).text())) return;
        give_keyboard(rt, to, exists(rt, came_from) ? came_from : std::string());
    } catch (const TclError&) {
        // Another application holds the grab, or the application is going away.
    }
}

void InputHolders::note_field(const std::string& window, const std::string& field) {
    for (Holder& h : holders_)
        if (h.window == window) h.field = field;
}

std::string InputHolders::noted_field(const std::string& window) const {
    for (const Holder& h : holders_)
        if (h.window == window) return h.field;
    return {};
}

bool InputHolders::holding(Runtime& rt) {
    forget_gone(rt, {});
    if (!holders_.empty()) return true;
    try {
        for (const auto& held : rt.call({"grab", "current"}).elements())
            if (exists(rt, held.text())) return true;
    } catch (const TclError&) {
    }
    return false;
}

bool keyboard_to(const Widget& widget) {
    if (!widget.exists()) return false;
    Runtime& rt = widget.rt();
    if (rt.call({"winfo", "viewable", widget.path()}).text() != "1") return false;
    const std::string window = rt.call({"winfo", "toplevel", widget.path()}).text();
    const std::string focus = rt.call({"focus"}).text();
    if (focus == widget.path()) return true;
    // Another window of the program that holds the keyboard keeps it.
    if (exists(rt, focus) && rt.call({"winfo", "toplevel", focus}).text() != window) return false;
    give_keyboard(rt, window, widget.path());
    return true;
}

namespace {

// keyboard_to(widget) once it is viewable, unless the keyboard went meanwhile to another field on
// the screen than `focus_before` (the clerk clicked in one, a window took it): it stays there.
void keyboard_once_viewable(const Widget& widget, const std::string& focus_before, int tries_left) {
    if (!widget.exists()) return;
    Runtime& rt = widget.rt();
    const std::string focus = rt.call({"focus"}).text();
    if (focus != focus_before && focus != widget.path() && exists(rt, focus) &&
        rt.call({"winfo", "toplevel", focus}).text() != focus && rt.call({"winfo", "viewable", focus}).text() == "1")
        return;
    if (rt.call({"winfo", "viewable", widget.path()}).text() == "1") return void(keyboard_to(widget));
    if (tries_left > 0)
        rt.ui().after(25, [widget, focus_before, tries_left] { keyboard_once_viewable(widget, focus_before, tries_left - 1); },
                      widget.life());
}

}  // namespace

void keyboard_to_when_shown(const Widget& widget) {
    widget.rt().ui().defer([widget, focus_before = widget.rt().call({"focus"}).text()] {
        keyboard_once_viewable(widget, focus_before, 40);
    }, widget.life());
}

}  // namespace vamor::client::tk
