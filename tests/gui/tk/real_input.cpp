/*
 * Sends mouse and key events through XTest and reads back which window holds the X keyboard. The
 * input functions work on Tk's own display connection and only flush it, so their events reach Tk
 * when its event loop next runs; a caller has to pump before it looks for an effect.
 * OtherProgramWindow opens a second connection to the same display, which makes its window a
 * foreign one to Tk. WindowManagerTest checks the root window for a window manager before its
 * tests run.
 */
#include "gui/tk/real_input.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

#include <tk.h>
// After every other header: Xlib's macros (None, Success, Status …) clash with their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace vamor::client::tk::test {
namespace {

Display* display_of(const Runtime& rt) { return Tk_Display(Tk_MainWindow(rt.interp().get())); }

int number(const Runtime& rt, std::initializer_list<Obj> words) { return std::stoi(rt.call(words).text()); }

// The server gets a key code, not a symbol: which character arrives depends on the keyboard layout
// and the modifiers held at that moment.
void key(Display* d, KeySym sym) {
    const KeyCode code = XKeysymToKeycode(d, sym);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
}

}  // namespace

void click(Runtime& rt, const std::string& widget) {
    // Pending layout is done first; a widget just packed would otherwise still report its old size
    // and place, and the pointer would miss it.
    rt.call({"update", "idletasks"});
    move_pointer(rt, number(rt, {"winfo", "rootx", widget}) + number(rt, {"winfo", "width", widget}) / 2,
                 number(rt, {"winfo", "rooty", widget}) + number(rt, {"winfo", "height", widget}) / 2);
    Display* d = display_of(rt);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
}

void move_pointer(Runtime& rt, int x, int y) {
    Display* d = display_of(rt);
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XFlush(d);
}

void type_on_keyboard(Runtime& rt, const std::string& text) {
    Display* d = display_of(rt);
    // Latin-1 key symbols equal their character codes, so 'a' (0x61) is its own symbol.
    for (const char c : text) key(d, static_cast<KeySym>(static_cast<unsigned char>(c)));
    XFlush(d);
}

void press_on_keyboard(Runtime& rt, const std::string& keysym) {
    Display* d = display_of(rt);
    key(d, XStringToKeysym(keysym.c_str()));
    XFlush(d);
}

std::string keyboard_window(const Runtime& rt) {
    Display* d = display_of(rt);
    // A window that goes while it is looked at is no error.
    const Tk_ErrorHandler ignore = Tk_CreateErrorHandler(d, -1, -1, -1, nullptr, nullptr);
    // Removes the error handler on every way out, also when a Tcl call throws.
    struct Restore {
        Tk_ErrorHandler h;
        ~Restore() { Tk_DeleteErrorHandler(h); }
    } restore{ignore};
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    // None and PointerRoot are not real windows, so they must be sorted out before XQueryTree is
    // asked about them.
    if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(d)) return "none";
    // Climbs from the focus window towards the root until a window has a Tk path. Tk_IdToWindow
    // knows only this process's windows, so a foreign window climbs to the root's child and ends
    // as "other".
    for (Window w = focus;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) break;
        std::string path;
        if (const Tk_Window tk = Tk_IdToWindow(d, w)) {
            // A top-level window's wrapper has no path: its child, the window itself, has.
            if (Tk_PathName(tk)) path = Tk_PathName(tk);
            for (unsigned i = 0; path.empty() && i < count; ++i)
                if (const Tk_Window inner = Tk_IdToWindow(d, children[i]); inner && Tk_PathName(inner))
                    path = Tk_PathName(inner);
        }
        if (children) XFree(children);
        if (!path.empty()) return rt.call({"winfo", "toplevel", path}).text();
        if (parent == root || parent == 0) break;
        w = parent;
    }
    return "other";
}

void keyboard_nowhere(Runtime& rt) {
    Display* d = display_of(rt);
    // With pointer-root focus, keys go to the window under the pointer, so the pointer has to
    // leave too: on a 1920×1080 screen it goes to (1919, 1079).
    XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
    move_pointer(rt, DisplayWidth(d, DefaultScreen(d)) - 1, DisplayHeight(d, DefaultScreen(d)) - 1);
    XSync(d, False);
    rt.call({"update"});
}

struct OtherProgramWindow::X {
    Display* display = nullptr;
    Window window = 0;
};

OtherProgramWindow::OtherProgramWindow(Runtime& rt) : x_(std::make_unique<X>()) {
    const std::string name = DisplayString(display_of(rt));
    x_->display = XOpenDisplay(name.c_str());
    if (!x_->display) throw std::runtime_error("cannot open display " + name);
    Display* d = x_->display;
    x_->window = XCreateSimpleWindow(d, DefaultRootWindow(d), 1000, 600, 400, 300, 0, 0, 0xFFFFFF);
    XStoreName(d, x_->window, "other program");
    // Selected before the window is mapped, or MapNotify could be missed and the loop below would
    // not end.
    XSelectInput(d, x_->window, StructureNotifyMask);
    XMapWindow(d, x_->window);
    // Mapped (by a window manager, when one runs) before it can have the keyboard.
    for (XEvent e; !XCheckTypedWindowEvent(d, x_->window, MapNotify, &e);) {
        XSync(d, False);
        rt.call({"update"});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // X refuses the focus to a window that is not viewable, hence the wait above.
    XSetInputFocus(d, x_->window, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    rt.call({"update"});
}

OtherProgramWindow::~OtherProgramWindow() {
    XDestroyWindow(x_->display, x_->window);
    XCloseDisplay(x_->display);
}

bool OtherProgramWindow::has_keyboard() const {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x_->display, &focus, &revert);
    return focus == x_->window;
}

void WindowManagerTest::SetUp() {
    TkTest::SetUp();
    Display* d = display_of(*rt);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // A missing property still returns Success, with no items, so the item count decides.
    const bool managed = XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), 0,
                                            1, False, XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
                         items == 1;
    // Freed before the assertion, which returns from SetUp when it fails.
    if (data) XFree(data);
    ASSERT_TRUE(managed) << "no window manager manages the display: these tests run in the gui_wm suite "
                            "(ctest -R gui_wm), where tests/gui/with_openbox.sh starts openbox";
}

}  // namespace vamor::client::tk::test
