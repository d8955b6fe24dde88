// Asking before the client window closes: 最小化 / 退出 / 取消.
#pragma once

#include <string>

#include "client/tk/runtime.hpp"
#include "client/tk/widget.hpp"

namespace vamor::client {

enum class CloseChoice { minimize, quit, cancel };

// Shows the modal prompt "关闭Vamor系统" centred over `main` and waits for a button; closing the
// prompt counts as cancel. Throws TclError when the prompt cannot be shown.
CloseChoice ask_close(const tk::Widget& main);

// cancel: nothing; minimize: iconify `main` (hidden when the window system does not iconify it);
// quit: destroy `main`, which ends its event loop.
void apply_close_choice(const tk::Widget& main, CloseChoice choice);

// Makes the title bar's close button of `root` (default: the root window) ask first; a prompt
// that cannot be shown counts as 退出. True when installed (also when it was already);
// false when the window does not exist. Tk thread only.
bool install_close_minimize_prompt(tk::Runtime& rt, const std::string& root = ".");

}  // namespace vamor::client
