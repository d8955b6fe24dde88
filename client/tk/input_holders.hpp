// The windows that hold the input, one in front of the other, and the one place that decides who
// gets the keyboard. A modal window or a message box takes the input grab from the window that held
// it; when it goes, the latest window before it that is still there gets the grab back, with the
// keyboard, so that the window in front always holds the input (a card opened from a dossier, the
// close prompt over a waiting box, a dialog opened from another, a box over Tk's file dialog).
// While a window holds the input, a press on another window of the program, or the keyboard
// landing in one (a window manager gives it to the window clicked), brings the holder back to the
// front with the keyboard. The keyboard is never taken from another program (the 医保 browser
// window is one): only while it is in this program or nowhere. Tk thread only; one per runtime.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vamor::client::tk {

class Runtime;
class Widget;

// Whether widget `path` exists; false for "" and for a window being destroyed.
bool exists(const Runtime& rt, const std::string& path);

// Where the keyboard of the display is: in a window of this program, nowhere (no window has it,
// the root window, or the window manager holds it for no window), or in another program's window.
enum class KeyboardAt { here, nowhere, elsewhere };
KeyboardAt keyboard_at(const Runtime& rt);

// Gives the keyboard to `field` of top-level window `window` ("" = the field of `window` that had
// it last); to the window itself when that field is gone or not viewable (an entry of a page not in
// view). `raise` brings the window in front of the others too. Taken only while the keyboard is in
// this program or nowhere; while another program has it, the field is only noted, and it is where
// the keyboard lands when the clerk comes back to this window.
void give_keyboard(Runtime& rt, const std::string& window, const std::string& field = {}, bool raise = false);

class InputHolders {
public:
    InputHolders();
    ~InputHolders();
    InputHolders(const InputHolders&) = delete;
    InputHolders& operator=(const InputHolders&) = delete;

    // Watches the presses and the keyboard's moves between the windows of the program (once per
    // runtime, on the Tk thread).
    void install(Runtime& rt);
    // `window` (a top-level window) comes in front of the others and takes the grab; while it is
    // not viewable yet, take_when_mapped() grabs once it is. A window holding the grab outside the
    // line (Tk's file dialog, which grabs by itself) goes into the line before it.
    void take(Runtime& rt, const std::string& window);
    // `window` has been mapped: it grabs again when it is still the one in front.
    void take_when_mapped(Runtime& rt, const std::string& window);
    // `window` goes (before or after it is destroyed; "" = look for windows that went): it and every
    // window that is gone leave the line and, unless another window holds the grab, the latest one
    // left gets the grab back, in front, with the keyboard. With none left, the keyboard goes back
    // to where it was when the window came, when no window of the program has it now.
    void give_back(Runtime& rt, const std::string& window);
    // Whether `window` is the one in front.
    bool in_front(const std::string& window) const {
        return !holders_.empty() && holders_.back().window == window;
    }
    // Whether a window holds the input: one of the line that is still there (also between a card
    // going and the window behind it grabbing again, or before it is mapped), or a window outside
    // the line that holds the grab.
    bool holding(Runtime& rt);
    // The field of `window` given the keyboard last (Tk knows it only once the window is shown).
    void note_field(const std::string& window, const std::string& field);
    std::string noted_field(const std::string& window) const;

private:
    struct Watch;
    struct Holder {
        std::string window;
        std::string came_from;  // where the keyboard was when it came
        std::string field;      // given the keyboard last
    };
    // Brings the holder of the grab back when the clerk pressed in, or the keyboard went to, a
    // window of the program it blocks.
    void look(Runtime& rt);
    void forget_gone(Runtime& rt, const std::string& going, std::string* came_from = nullptr);

    std::vector<Holder> holders_;  // the latest last
    std::unique_ptr<Watch> watch_;
};

// The keyboard of the window of `widget` goes to `widget` when it is on the screen: from anywhere
// in that window, or from nowhere. Another window of the program that holds the keyboard keeps it;
// while another program has it, only what the window gives back when it gets the keyboard again
// moves to `widget`. True when it went there (or was there).
bool keyboard_to(const Widget& widget);
// keyboard_to once `widget` is on the screen (what was just packed is laid out over a few turns of
// the loop). Nothing when `widget` goes or does not come on the screen soon, nor once the keyboard
// has gone to another field on the screen meanwhile (the clerk clicked in one).
void keyboard_to_when_shown(const Widget& widget);

}  // namespace vamor::client::tk
