// The windows that hold the input, one in front of the other. A modal window or a message box
// takes the input grab from the window that held it; when it goes, the latest window before it
// that is still there gets the grab back, with the keyboard, so that the window in front always
// holds the input (a card opened from a dossier, the close prompt over a waiting box, a dialog
// opened from another). Tk thread only; one per runtime.
#pragma once

#include <string>
#include <vector>

namespace vamor::client::tk {

class Runtime;
class Widget;

class InputHolders {
public:
    // `window` (a top-level window) comes in front of the others and takes the grab; while it is
    // not viewable yet, take_when_mapped() grabs once it is.
    void take(Runtime& rt, const std::string& window);
    // `window` has been mapped: it grabs again when it is still the one in front.
    void take_when_mapped(Runtime& rt, const std::string& window);
    // `window` goes (before or after it is destroyed; "" = look for windows that went): it and every
    // window that is gone leave the line and, unless another window (a file dialog, a box) holds the
    // grab, the latest one left gets the grab back, is raised and gets the keyboard.
    void give_back(Runtime& rt, const std::string& window);
    // Whether `window` is the one in front.
    bool in_front(const std::string& window) const { return !holders_.empty() && holders_.back() == window; }

private:
    std::vector<std::string> holders_;  // the latest last
};

// The keyboard of the window of `widget` goes to `widget` when it is on the screen: from anywhere
// in that window, or from nowhere. Another window of the program that holds the keyboard keeps it;
// while another program has it, only what the window gives back when it gets the keyboard again
// moves to `widget`. True when it went there (or was there).
bool keyboard_to(const Widget& widget);
// keyboard_to once `widget` is on the screen (what was just packed is laid out over a few turns of
// the loop). Nothing when `widget` goes or does not come on the screen soon.
void keyboard_to_when_shown(const Widget& widget);

}  // namespace vamor::client::tk
