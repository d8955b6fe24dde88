// One client window per user: the instance check at start-up and the close prompt of the client
// window (the Linux slot itself is in platform/single_instance.hpp).
#pragma once

#include <string>
#include <vector>

#include "client/tk/runtime.hpp"
#include "client/tk/message_box.hpp"

namespace vamor::client::window_guard {

// The warning a second start shows before it exits.
tk::MessageBox already_running_warning();

// A client process: not a browser host and VAMOR_SKIP_INSTANCE_GUARD off.
bool is_client_process(const std::vector<std::string>& args);

// Once per process (later calls return true): true when this process may go on. Removes every
// "--vamor-relaunch" from `args`. When another instance holds the slot (or the slot cannot be
// taken), asks it to raise its window, shows the warning when `interactive`, and exits with 0.
// A browser host is never checked.
bool enforce_instance_limit(std::vector<std::string>& args, bool interactive = true);

// The start-up guard: in a client process, once, enforce_instance_limit (with the warning when
// `interactive`). Does nothing with VAMOR_SKIP_INSTANCE_GUARD on (then there is no close prompt
// either; the start block still checks the instance).
void boot(std::vector<std::string>& args, bool interactive = true);

// The client window exists: once per process and only after boot() ran in a client process,
// raise requests of later starts now raise `rt`'s root window, and the close prompt is
// installed on it 50 ms later.
void schedule_close_hook_install(tk::Runtime& rt);

}  // namespace vamor::client::window_guard
