#include "api/web/connection_guard.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <httplib.h>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>

#include "api/web/elastic_pool.hpp"

namespace vamor::web {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits are cut into slices so that a connection notices a stopping server within one slice.
constexpr milliseconds kSlice{100};

using NameFn = int (*)(int, sockaddr*, socklen_t*);

// The address and port of one end of `sock` (::getpeername or ::getsockname); empty on failure.
void endpoint(NameFn fn, socket_t sock, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ip.clear();
    port = 0;
    if (fn(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    }
    ip = text;
}

// One TCP connection as cpp-httplib's request parser reads it, with a deadline on reading: the
// parser reads the request line, the headers and the body through read(), one request at a time.
class DeadlineStream final : public httplib::Stream {
public:
    DeadlineStream(socket_t sock, const ConnectionLimits& limits, const std::atomic<socket_t>& server_sock)
        : sock_(sock), limits_(limits), server_sock_(server_sock) {}

    // Waits up to the idle time-out for the first byte of the next request.
    bool next_request() {
        if (begin_ < end_) return start_headers();
        if (!wait(POLLIN, Clock::now() + limits_.idle_timeout)) return false;
        return start_headers();
    }

    // The headers are in: the body (of `length` bytes; unknown when chunked) has its own deadline.
    void start_body(std::optional<std::size_t> length) {
        const std::size_t bytes = length.value_or(kChunkedAllowance);
        deadline_ = Clock::now() + limits_.read_timeout +
                    milliseconds(bytes * 1000 / std::max<std::size_t>(1, limits_.body_min_rate));
    }

    bool is_readable() const override {
        return begin_ < end_ || wait(POLLIN, std::min(deadline_, Clock::now() + limits_.read_timeout));
    }

    bool is_writable() const override { return wait(POLLOUT, Clock::now() + kWriteTimeout); }

    ssize_t read(char* ptr, size_t size) override {
        if (begin_ == end_) {
            // Small reads (the parser reads headers a byte at a time) go through the buffer.
            const bool direct = size >= sizeof buf_;
            const ssize_t n = direct ? recv_ready(ptr, size) : recv_ready(buf_, sizeof buf_);
            if (n <= 0 || direct) return n;
            begin_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min(size, end_ - begin_);
        std::memcpy(ptr, buf_ + begin_, n);
        begin_ += n;
        return static_cast<ssize_t>(n);
    }

    // Sends at once when the socket takes the bytes (nearly always: answers are small), and waits
    // for room only when it is full.
    ssize_t write(const char* ptr, size_t size) override {
        const ssize_t n = retry_eintr([&](int flags) { return ::send(sock_, ptr, size, MSG_NOSIGNAL | flags); }, MSG_DONTWAIT);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
        if (!is_writable()) return -1;
        return retry_eintr([&](int flags) { return ::send(sock_, ptr, size, MSG_NOSIGNAL | flags); }, 0);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { endpoint(::getpeername, sock_, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { endpoint(::getsockname, sock_, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    // A body of unknown length is given the time that this many bytes would take.
    static constexpr std::size_t kChunkedAllowance = 8u * 1024 * 1024;
    static constexpr milliseconds kWriteTimeout{5000};

    bool start_headers() {
        deadline_ = Clock::now() + limits_.header_timeout;
        return true;
    }

    // Waits for `events` until `until` (or the server stops); true when the socket is ready.
    bool wait(short events, Clock::time_point until) const {
        for (;;) {
            if (server_sock_ == INVALID_SOCKET) return false;
            const auto now = Clock::now();
            if (now >= until) return false;
            const auto left = std::min(std::chrono::duration_cast<milliseconds>(until - now) + milliseconds(1), kSlice);
            pollfd p{sock_, events, 0};
            const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
            if (rc > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
            if (rc < 0 && errno != EINTR) return false;
        }
    }

    // Reads what has arrived; waits (up to the current deadline) only when nothing has. The wait
    // that found the request's first bytes has just been made, so waiting first would cost every
    // request a second call.
    ssize_t recv_ready(char* ptr, std::size_t size) {
        const ssize_t n = retry_eintr([&](int flags) { return ::recv(sock_, ptr, size, flags); }, MSG_DONTWAIT);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
        if (!is_readable()) return -1;
        return retry_eintr([&](int flags) { return ::recv(sock_, ptr, size, flags); }, 0);
    }

    template <class Io>
    static ssize_t retry_eintr(Io&& io, int flags) {
        for (;;) {
            const ssize_t n = io(flags);
            if (n >= 0 || errno != EINTR) return n;
        }
    }

    socket_t sock_;
    const ConnectionLimits& limits_;
    const std::atomic<socket_t>& server_sock_;
    Clock::time_point deadline_ = Clock::now();
    char buf_[4096];
    std::size_t begin_ = 0, end_ = 0;
};

// Open connections per remote address.
class AddressCounts {
public:
    bool take(const std::string& address, std::size_t cap) {
        std::lock_guard lock(mutex_);
        auto& n = counts_[address];
        if (n >= cap) {
            if (n == 0) counts_.erase(address);
            return false;
        }
        ++n;
        return true;
    }
    void give(const std::string& address) {
        std::lock_guard lock(mutex_);
        const auto it = counts_.find(address);
        if (it != counts_.end() && --it->second == 0) counts_.erase(it);
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::size_t> counts_;
};

std::string peer_address(socket_t sock) {
    std::string ip;
    int port = 0;
    endpoint(::getpeername, sock, ip, port);
    return ip;
}

std::optional<std::size_t> content_length(const httplib::Request& req) {
    if (!req.has_header("Content-Length")) return req.has_header("Transfer-Encoding") ? std::nullopt
                                                                                     : std::optional<std::size_t>(0);
    const std::string value = req.get_header_value("Content-Length");
    std::size_t n = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(c - '0');
        if (n > (std::size_t(1) << 40)) return std::nullopt;
    }
    return n;
}

class GuardedServer final : public httplib::Server {
public:
    explicit GuardedServer(const ConnectionLimits& limits) : limits_(limits) {
        if (limits_.per_address == 0) limits_.per_address = std::max<std::size_t>(1, limits_.max_workers / 4);
        const std::size_t kept = std::min<std::size_t>(limits_.max_workers, std::max(4u, std::thread::hardware_concurrency()));
        const std::size_t max = limits_.max_workers;
        // cpp-httplib takes ownership of the queue it is given.
        new_task_queue = [max, kept] { return make_elastic_pool(max, kept).release(); };
        set_keep_alive_timeout(std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(limits_.idle_timeout).count()));
    }

private:
    // Replaces cpp-httplib's per-connection loop, which waits on every read for its read time-out
    // afresh: a client sending one header line every few seconds would keep its worker for ever.
    bool process_and_close_socket(socket_t sock) override {
        const std::string address = peer_address(sock);
        bool ok = false;
        if (addresses_.take(address, limits_.per_address)) {
            int yes = 1;
            ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            ok = serve(sock);
            addresses_.give(address);
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
    }

    bool serve(socket_t sock) {
        DeadlineStream strm(sock, limits_, svr_sock_);
        bool ok = false;
        for (std::size_t left = keep_alive_max_count_; left > 0 && strm.next_request(); --left) {
            bool closed = false;
            ok = process_request(strm, left == 1, closed,
                                 [&strm](httplib::Request& req) { strm.start_body(content_length(req)); });
            if (!ok || closed) break;
        }
        return ok;
    }

    ConnectionLimits limits_;
    AddressCounts addresses_;
};

}  // namespace

std::unique_ptr<httplib::Server> make_guarded_server(const ConnectionLimits& limits) {
    return std::make_unique<GuardedServer>(limits);
}

}  // namespace vamor::web
