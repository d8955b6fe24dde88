// The HTTP server's workers: cpp-httplib hands each connection to one task that holds its worker
// until the connection closes, so a fixed pool lets a few dozen open connections make every other
// client wait. This pool starts a thread whenever a task finds none idle.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

namespace httplib {
class TaskQueue;
}

namespace vamor::web {

// At most `max_threads` threads (further tasks wait in order); threads beyond `kept_threads` end
// once they have been idle for `linger`. shutdown() runs the waiting tasks, then joins every thread.
std::unique_ptr<httplib::TaskQueue> make_elastic_pool(std::size_t max_threads, std::size_t kept_threads,
                                                      std::chrono::milliseconds linger = std::chrono::minutes(1));

}  // namespace vamor::web
