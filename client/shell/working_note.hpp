// A note in the lower right corner of a page that says what runs in the background ("正在导出…"),
// for work started from a page rather than from a dialog. It is drawn before the work starts, so
// the clerk sees at once that the click was taken; several notes stack upwards. A note belongs to
// the page that showed it: when the page ends first (a sign-out, a restore) the note goes with it.
#pragma once

#include <functional>
#include <string>

#include "client/tk/widget.hpp"

namespace vamor::client {

// Shows `text` in the lower right corner of `within` (the main page's frame, which fills the main
// window, or a window of its own), as a child of `within`; the function returned takes the note
// away (once; later calls, or a call after `within` is gone, do nothing). Tk thread only.
std::function<void()> show_working(const tk::Widget& within, const std::string& text);

// Takes away every note shown in `within` (its work was cut off and will say nothing more).
void end_working_notes(const tk::Widget& within);

}  // namespace vamor::client
