// A note in the lower right corner of the main window that says what runs in the background
// ("正在导出…"), for work started from a page rather than from a dialog. It is drawn before the work
// starts, so the clerk sees at once that the click was taken; several notes stack upwards.
#pragma once

#include <functional>
#include <string>

#include "client/tk/widget.hpp"

namespace vamor::client {

// Shows `text` over the window of `within`; the function returned takes the note away (once; later
// calls, or a call after the window is gone, do nothing). Tk thread only.
std::function<void()> show_working(const tk::Widget& within, const std::string& text);

}  // namespace vamor::client
