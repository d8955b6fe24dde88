// How Tk's own parts behave in this client, set once per runtime: Tk's dialogs speak Chinese
// (确定 / 取消 / 是 / 否 on message boxes, as the platform's own dialogs would), and the mouse
// wheel over a combo box scrolls the form around it instead of silently changing its value, and
// Ctrl+A selects an entry's whole text.
#pragma once

#include "client/tk/interp.hpp"

namespace vamor::client::tk {

// Called by Runtime's constructor; throws TclError when Tk's message catalogue is missing.
void install_behaviour(const Interp& interp);

}  // namespace vamor::client::tk
