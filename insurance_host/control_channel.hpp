// The host's control channel: HTTP/JSON on 127.0.0.1:<port>. Every request must carry the
// per-launch token in X-Vamor-Host-Token and the Host header 127.0.0.1:<port>; anything else is
// refused (403), /health included, since the signed-in query site and its captures are personal data.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "insurance_host/event_queue.hpp"
#include "insurance_host/host_log.hpp"
#include "insurance_host/host_ui.hpp"

namespace httplib {
class Server;
}

namespace vamor::insurance_host {

class ControlChannel {
public:
    ControlChannel(HostUi& ui, EventQueue& events, HostLog& log, std::string token, int port);
    ~ControlChannel();  // stops serving
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    // Binds 127.0.0.1:<port>; false when the port cannot be had.
    bool bind();
    // Serves on a background thread from now on.
    void start();
    void stop() noexcept;

private:
    void add_routes();

    HostUi& ui_;
    EventQueue& events_;
    HostLog& log_;
    std::string token_;
    int port_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
};

// Whole number of a body member: a fraction is cut toward zero, a numeric text counts as its
// number, absent, null and "" count as 0; throws std::runtime_error for any other value.
long long whole_number(const Json& body, const char* key);

// The text of a /capture answer: the first 12 headers of the first 3 tables, one line each,
// then the first mapped row as JSON cut to `max` code points; the whole cut to `max`.
std::string capture_text(const Json& value, std::size_t max);

}  // namespace vamor::insurance_host
