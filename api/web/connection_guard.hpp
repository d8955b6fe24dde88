// The HTTP server's defence against clients that hold a connection without using it: time limits
// on every phase of a request, a cap on the connections one address may hold at once, and a pool
// of workers that grows with the connections, so that slow, idle or busy clients never leave
// another client waiting for a worker.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

namespace httplib {
class Server;
}

namespace vamor::web {

struct ConnectionLimits {
    // Request line and headers must have arrived this long after their first byte.
    std::chrono::milliseconds header_timeout{5000};
    // Longest wait for the next bytes of a body; the whole body must also arrive within this
    // time plus its length at body_min_rate.
    std::chrono::milliseconds read_timeout{5000};
    std::size_t body_min_rate = 32 * 1024;  // bytes per second
    // A kept-alive connection without a new request is closed after this long.
    std::chrono::milliseconds idle_timeout{2000};
    // Workers at most (one per open connection); further connections wait for a free one.
    std::size_t max_workers = 512;
    // Connections one remote address may hold at once; further ones are closed at once.
    // 0: a quarter of max_workers.
    std::size_t per_address = 0;
};

// A cpp-httplib server that serves each connection under `limits`, its workers from an elastic
// pool (elastic_pool.hpp) of at most limits.max_workers threads.
std::unique_ptr<httplib::Server> make_guarded_server(const ConnectionLimits& limits);

}  // namespace vamor::web
