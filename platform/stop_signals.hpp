// A normal exit on SIGTERM, SIGINT and SIGHUP: the signal handler only wakes a waiting thread,
// which runs the exit step (stop serving, seal the database) and then ends the process with the
// same signal, as its default action would have.
#pragma once

#include <functional>

namespace vamor::platform {

// Installs the handlers and starts the waiting thread, once per process; a later call changes
// nothing and gives false. `on_stop` runs once, on that thread. Throws std::system_error when the
// pipe or the thread cannot be made.
bool install_stop_signal_handlers(std::function<void()> on_stop);

}  // namespace vamor::platform
