/*
 * Writes messages to the start-up log, one locked append each, and swallows every failure.
 */
#include "api/host/local_api_log.hpp"

#include <mutex>
#include <string>

#include "platform/data_files.hpp"
#include "platform/private_files.hpp"

namespace vamor::api {

void append_local_api_log(std::string_view message) noexcept {
    static std::mutex mu;  // lines of the server and the starting thread never interleave
    try {
        // A message ending in its own line break, such as "ok\r\n", becomes "ok", so just one
        // break follows.
        while (!message.empty() && std::string_view(" \t\r\n\f\v").find(message.back()) != std::string_view::npos)
            message.remove_suffix(1);
        std::string line(message);
        line += '\n';
        std::lock_guard lock(mu);
        platform::append_private(platform::start_up_log_file(), line);
    } catch (...) {
    }
}

}  // namespace vamor::api
