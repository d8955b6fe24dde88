// The HTTP server of the data service on cpp-httplib: one catch-all entry per method hands every
// request to our Router (so routes match in the order added), turns HttpError into {"detail": …},
// any other exception into 500 "服务器内部错误", and adds permissive cross-origin headers.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "api/web/connection_guard.hpp"
#include "api/web/router.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}

namespace vamor::web {

inline constexpr std::size_t kDefaultMaxBodyBytes = 64u * 1024 * 1024;

struct ServerOptions {
    std::size_t max_body_bytes = kDefaultMaxBodyBytes;  // larger bodies answer 413
    ConnectionLimits limits;                            // time-outs, workers, connections per address
};

class WebServer {
public:
    explicit WebServer(ServerOptions options = {});
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Adds a route. Throws std::logic_error once the server has started listening.
    void add(std::string method, std::string_view pattern, Handler handler);

    // Binds without SO_REUSEPORT, so a second process cannot bind the same port. false on failure.
    bool bind(const std::string& host, int port);
    // Binds a free port of `host`; gives it, or -1 on failure.
    int bind_any(const std::string& host);
    // Serves until stop(); needs a successful bind first. false when serving failed to start.
    bool listen();
    void stop();
    bool is_running() const;

private:
    void dispatch(const httplib::Request& req, httplib::Response& res) const;

    std::unique_ptr<httplib::Server> server_;
    int listen_fd_ = -1;  // the listening socket, once bound
    Router router_;
    std::atomic<bool> started_{false};
};

}  // namespace vamor::web
