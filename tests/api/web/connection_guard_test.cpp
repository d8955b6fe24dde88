// Clients that hold connections without using them, run against the real server on loopback: each
// phase of a request has a time limit, and while many such clients (from 127.0.0.2) attack, a
// client on 127.0.0.1 is still answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "support/api_fixture.hpp"

namespace vamor::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One raw TCP connection to the test server from `source` (any 127.x.y.z works on loopback).
class RawClient {
public:
    RawClient(int port, const char* source) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        connected_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                     ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    bool send(std::string_view data) { return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == ssize_t(data.size()); }

    // Bytes received within `wait`; empty when none came. `closed` tells whether the server closed.
    std::string receive(std::chrono::milliseconds wait) {
        std::string out;
        const auto until = Clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left <= 0ms) return out;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = true;
                return out;
            }
            out.append(buf, static_cast<std::size_t>(n));
            if (out.find("\r\n\r\n") != std::string::npos) return out;
        }
    }
    bool closed() const { return closed_; }

private:
    int fd_;
    bool connected_ = false;
    bool closed_ = false;
};

std::string health_request(const char* connection = "keep-alive") {
    return std::string("GET /api/health HTTP/1.1\r\nHost: t\r\nConnection: ") + connection + "\r\n\r\n";
}

// Keeps sending `step` every `every` until the server closes the connection or `limit` passes;
// gives how long the connection lasted.
Clock::duration lasted_while_trickling(RawClient& c, std::string_view step, Clock::duration every,
                                       Clock::duration limit) {
    const auto start = Clock::now();
    while (Clock::now() - start < limit) {
        c.receive(std::chrono::duration_cast<std::chrono::milliseconds>(every));
        if (c.closed() || !c.send(step)) break;
    }
    return Clock::now() - start;
}

TEST(ConnectionGuard, EachPhaseOfARequestHasATimeLimit) {
    ApiOptions options;
    options.server.limits.header_timeout = 1s;
    options.server.limits.read_timeout = 1s;
    options.server.limits.body_min_rate = 1024 * 1024;
    options.server.limits.idle_timeout = 500ms;
    ApiServer api(options);

    struct Case {
        const char* name;
        std::string opening;  // sent once
        std::string step;     // then sent again and again, each time before its read time-out
    };
    const Case cases[] = {
        {"headers a line at a time", "GET /api/health HTTP/1.1\r\nHost: t\r\n", "X-Slow: 1\r\n"},
        {"a body a byte at a time",
         "POST /api/login HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{",
         " "},
        {"silent after an answer", health_request(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(api.port(), "127.0.0.1");
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(c.opening));
        // Without the limits each of these connections lasts as long as the client wants.
        const auto lasted = lasted_while_trickling(client, c.step, 300ms, 20s);
        EXPECT_TRUE(client.closed());
        EXPECT_LT(lasted, 20s);
    }
    // A client that keeps within the limits is served throughout.
    RawClient steady(api.port(), "127.0.0.1");
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(steady.send(health_request()));
        EXPECT_NE(steady.receive(5s).find(" 200 "), std::string::npos);
        std::this_thread::sleep_for(200ms);
    }
}

// Runs `attack` on `clients` threads from 127.0.0.2 until destroyed.
class Attack {
public:
    Attack(int clients, std::function<void(const std::atomic<bool>&)> attack) {
        for (int i = 0; i < clients; ++i) threads_.emplace_back([this, attack] { attack(stop_); });
    }
    ~Attack() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

TEST(ConnectionGuard, MisbehavingClientsLeaveOthersServed) {
    ApiOptions options;
    // Limits long enough that the attackers keep their connections: what is under test is that
    // they cannot take every worker.
    options.server.limits.header_timeout = 60s;
    options.server.limits.idle_timeout = 60s;
    options.server.limits.max_workers = 16;
    options.server.limits.per_address = 8;
    ApiServer api(options);
    const int port = api.port();
    const auto again_soon = [](const std::atomic<bool>& stop) {
        for (int i = 0; i < 5 && !stop; ++i) std::this_thread::sleep_for(10ms);
    };

    using AttackFn = std::function<void(const std::atomic<bool>&)>;
    const std::pair<const char*, AttackFn> attacks[] = {
        {"trickling headers",
         [&](const std::atomic<bool>& stop) {
             while (!stop) {
                 RawClient c(port, "127.0.0.2");
                 c.send("GET /api/health HTTP/1.1\r\nHost: t\r\n");
                 while (!stop && c.send("X-Slow: 1\r\n") && !c.closed()) c.receive(200ms);
                 again_soon(stop);
             }
         }},
        {"idle kept-alive connections",
         [&](const std::atomic<bool>& stop) {
             while (!stop) {
                 RawClient c(port, "127.0.0.2");
                 c.send(health_request());
                 while (!stop && !c.closed()) c.receive(200ms);
                 again_soon(stop);
             }
         }},
        {"wrong passwords",
         [&](const std::atomic<bool>& stop) {
             const std::string body = R"({"username":"admin","password":"not-the-password"})";
             const std::string request = "POST /api/login HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                                         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
             while (!stop) {
                 RawClient c(port, "127.0.0.2");
                 while (!stop && c.send(request) && !c.closed()) c.receive(10s);
                 again_soon(stop);
             }
         }},
    };
    for (const auto& [name, attack] : attacks) {
        SCOPED_TRACE(name);
        Attack running(48, attack);
        std::this_thread::sleep_for(1s);  // the attackers take what they can
        for (int i = 0; i < 3; ++i) {
            RawClient probe(port, "127.0.0.1");
            ASSERT_TRUE(probe.send(health_request("close")));
            EXPECT_NE(probe.receive(10s).find(" 200 "), std::string::npos) << "probe " << i;
        }
    }
}

}  // namespace
}  // namespace vamor::test
