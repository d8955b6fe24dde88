// A free TCP port of 127.0.0.1, for a server this program is about to start (the browser host's
// control channel): the port the system gives to a socket bound to port 0.
#pragma once

namespace vamor::platform {

// Throws std::runtime_error when no socket can be bound.
int free_loopback_port();

}  // namespace vamor::platform
