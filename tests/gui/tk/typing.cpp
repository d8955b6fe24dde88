#include "gui/tk/typing.hpp"

#include <chrono>
#include <cstdio>

#include <tk.h>
// After every other header: Xlib's macros (None, Success, Status …) clash with their names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vamor::client::tk::test {
namespace {

// The key symbol of a character beyond ASCII: Unicode's own ("U7EC4"), given a key code on the
// display the first time. Tk's input context turns the symbol into its character.
std::string unicode_keysym(Display* display, unsigned code) {
    char name[16];
    std::snprintf(name, sizeof name, "U%04X", code);
    const KeySym sym = 0x01000000 | code;
    if (XKeysymToKeycode(display, sym) != 0) return name;
    int low = 0, high = 0, per = 0;
    XDisplayKeycodes(display, &low, &high);
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &per);
    int spare = high;
    while (spare > low && map[(spare - low) * per] != NoSymbol) --spare;
    XFree(map);
    KeySym syms[] = {sym};
    XChangeKeyboardMapping(display, spare, 1, syms, 1);
    XSync(display, False);
    // Tk takes the new key map from the server's notice of it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (XKeysymToKeycode(display, sym) == 0 && std::chrono::steady_clock::now() < limit)
        Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT);
    return name;
}

}  // namespace

void type_keys(Runtime& rt, const std::string& path, const std::string& text) {
    Display* display = Tk_Display(Tk_MainWindow(rt.interp().get()));
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::string ch = text.substr(at, len);
        at += len;
        std::string keysym = ch;
        if (len > 1) {
            unsigned code = lead & (0xFF >> (len + 1));
            for (std::size_t i = 1; i < len; ++i) code = (code << 6) | (static_cast<unsigned char>(ch[i]) & 0x3F);
            keysym = unicode_keysym(display, code);
        }
        for (const char* event : {"<KeyPress>", "<KeyRelease>"})
            rt.call({"event", "generate", path, event, "-keysym", keysym, "-when", "tail"});
    }
}

}  // namespace vamor::client::tk::test
