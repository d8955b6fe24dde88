// The window the clerk acts in. A message box or file dialog belongs to the window whose button
// asked for it and comes up above it: a caller that names no window of its own (or only the main
// window) gets the window the clerk last clicked, typed or pressed a button in, as long as that is
// still shown, or the window that holds the input grab.
#pragma once

#include <string>
#include <vector>

namespace vamor::client::tk {

class Runtime;

class ActingWindows {
public:
    // Notes every pointer and key press of the application (Tk thread, once per runtime).
    void install(Runtime& rt);
    // Notes the window of `widget` as the one acted in now (a button invoked without a click).
    void note(Runtime& rt, const std::string& widget);
    // The top-level window a box or dialog asked for over `wanted` (a widget path; "" = none)
    // belongs to: the window of `wanted` when that is a shown window other than the main window;
    // else the window that holds the input grab; else the window acted in last that is still
    // shown; else the main window ".".
    std::string owner_for(Runtime& rt, const std::string& wanted) const;

private:
    std::vector<std::string> recent_;  // top-level windows, the latest last
};

}  // namespace vamor::client::tk
