#include "api/web/web_server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <httplib.h>

#include "api/web/http_error.hpp"

namespace vamor::web {
namespace {

constexpr const char* kAllowMethods = "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT";

void write_detail(httplib::Response& res, int status, const Json& detail) {
    Reply(Json{{"detail", detail}}, status).write_to(res);
}

// Replaces whatever a failed handler had put into the answer.
void fail(httplib::Response& res, int status, const Json& detail) {
    res.headers.clear();
    write_detail(res, status, detail);
}

// Messages for failures that cpp-httplib answers before any route runs (empty body).
const char* builtin_detail(int status) {
    switch (status) {
        case 400: return "请求格式错误";
        case 413: return "请求内容过大";
        case 414: return "请求地址过长";
        case 416: return "请求范围无效";
        default: return "请求失败";
    }
}

// SO_REUSEADDR only: cpp-httplib's default adds SO_REUSEPORT, which lets a second process bind the
// same port and silently share (or steal) its connections.
void socket_options(socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// cpp-httplib listens with a backlog of 5: when a few dozen clients connect at once the kernel
// drops the rest of their handshakes, and each dropped client retries only after 1, 3 or 7 s.
// Listening again on the bound socket widens the queue.
bool widen_backlog(int fd) { return fd >= 0 && ::listen(fd, SOMAXCONN) == 0; }

}  // namespace

WebServer::WebServer(ServerOptions options) : server_(make_guarded_server(options.limits)) {
    auto& s = *server_;
    s.set_socket_options([this](socket_t sock) {
        socket_options(sock);
        listen_fd_ = sock;  // the last socket made is the one bound
    });
    s.set_tcp_nodelay(true);
    // cpp-httplib closes a kept-alive connection after 5 requests by default: busy clients then
    // reconnect all the time (measured: ~40k req/s with p99 ~100 ms at 64 connections, against
    // ~118k req/s with p99 ~4 ms at 1000). An idle connection still ends after the idle time-out.
    s.set_keep_alive_max_count(1000);
    s.set_payload_max_length(options.max_body_bytes);

    const httplib::Server::Handler entry = [this](const httplib::Request& req, httplib::Response& res) {
        dispatch(req, res);
    };
    // One catch-all per method: our Router keeps the order in which routes were added across methods.
    s.Get(".*", entry);
    s.Post(".*", entry);
    s.Put(".*", entry);
    s.Patch(".*", entry);
    s.Delete(".*", entry);
    s.Options(".*", entry);
    s.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty() || res.content_length_ > 0) return httplib::Server::HandlerResponse::Unhandled;
            write_detail(res, res.status, builtin_detail(res.status));
            return httplib::Server::HandlerResponse::Handled;
        }));
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        write_detail(res, 500, "服务器内部错误");
    });
    // Every answer, errors of cpp-httplib itself included: the caller's origin is allowed with
    // credentials ("*" is not valid together with credentials).
    s.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        const auto origin = req.get_header_value("Origin");
        if (origin.empty()) return;
        res.set_header("Access-Control-Allow-Origin", origin);
        res.set_header("Access-Control-Allow-Credentials", "true");
        res.set_header("Vary", "Origin");
    });
}

WebServer::~WebServer() { stop(); }

void WebServer::add(std::string method, std::string_view pattern, Handler handler) {
    if (started_) throw std::logic_error("routes must be added before the server starts");
    router_.add(std::move(method), pattern, std::move(handler));
}

bool WebServer::bind(const std::string& host, int port) {
    return server_->bind_to_port(host, port) && widen_backlog(listen_fd_);
}

int WebServer::bind_any(const std::string& host) {
    const int port = server_->bind_to_any_port(host);
    return port > 0 && widen_backlog(listen_fd_) ? port : -1;
}

bool WebServer::listen() {
    started_ = true;
    return server_->listen_after_bind();
}

void WebServer::stop() {
    if (server_->is_running()) server_->stop();
}

bool WebServer::is_running() const { return server_->is_running(); }

void WebServer::dispatch(const httplib::Request& req, httplib::Response& res) const {
    // Cross-origin preflight: any method, any header.
    if (req.method == "OPTIONS" && req.has_header("Origin") && req.has_header("Access-Control-Request-Method")) {
        res.status = 200;
        res.set_header("Access-Control-Allow-Methods", kAllowMethods);
        const auto asked = req.get_header_value("Access-Control-Request-Headers");
        if (!asked.empty()) res.set_header("Access-Control-Allow-Headers", asked);
        res.set_header("Access-Control-Max-Age", "600");
        res.set_content("OK", "text/plain; charset=utf-8");
        return;
    }
    try {
        auto m = router_.match(req.method, req.path);
        if (!m.handler) {
            if (m.path_known) throw HttpError(405, "Method Not Allowed");
            throw HttpError(404, "Not Found");
        }
        Request rq(req, std::move(m.params));
        (*m.handler)(rq).write_to(res);
    } catch (const HttpError& e) {
        fail(res, e.status(), e.detail());
    } catch (const std::exception& e) {
        // Method, path and the failure only: bodies and headers may carry passwords and tokens.
        std::fprintf(stderr, "vamor: %s %s failed: %s\n", req.method.c_str(), req.path.c_str(), e.what());
        fail(res, 500, "服务器内部错误");
    } catch (...) {
        std::fprintf(stderr, "vamor: %s %s failed\n", req.method.c_str(), req.path.c_str());
        fail(res, 500, "服务器内部错误");
    }
}

}  // namespace vamor::web
