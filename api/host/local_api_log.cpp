#include "api/host/local_api_log.hpp"

#include <fstream>
#include <mutex>
#include <string>

#include "platform/data_files.hpp"

namespace vamor::api {

void append_local_api_log(std::string_view message) noexcept {
    static std::mutex mu;  // lines of the server and the starting thread never interleave
    try {
        while (!message.empty() && std::string_view(" \t\r\n\f\v").find(message.back()) != std::string_view::npos)
            message.remove_suffix(1);
        std::string line(message);
        line += '\n';
        std::lock_guard lock(mu);
        std::ofstream out(platform::start_up_log_file(), std::ios::binary | std::ios::app);
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    } catch (...) {
    }
}

}  // namespace vamor::api
