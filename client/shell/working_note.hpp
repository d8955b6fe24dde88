// A note that says what runs in the background ("正在导出…"), for work started from a page rather
// than from a dialog. It is drawn before the work starts, so the clerk sees at once that the click
// was taken. A note covers nothing: it shows in the place its window reserved for notes where
// nothing is clickable (the main page's title line), several side by side. A note belongs to the
// window that showed it: when the window ends first (a sign-out, a restore) the note goes with it.
#pragma once

#include <functional>
#include <string>

#include "client/tk/widget.hpp"

namespace vamor::client {

// Reserves the place of the notes of `window` (the main page's frame, or a window of its own): an
// empty frame of `window` that takes no room until a note shows. The window packs it, with -in,
// into a part of itself where nothing is clickable.
tk::Widget note_area(const tk::Widget& window);

// Shows `text` in the note area of `within` (one that note_area reserved); the function returned
// takes the note away (once; later calls, or a call after `within` is gone, do nothing). Throws
// std::logic_error when `within` reserved no area. Tk thread only.
std::function<void()> show_working(const tk::Widget& within, const std::string& text);

// Takes away every note shown in `within` (its work was cut off and will say nothing more).
void end_working_notes(const tk::Widget& within);

}  // namespace vamor::client
