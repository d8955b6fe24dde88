/*
 * Appends trimmed messages to the log file, opening it anew for each entry under the mutex, so
 * that threads sharing this object don't mix their entries.
 */
#include "insurance_host/host_log.hpp"

#include <fstream>

namespace vamor::insurance_host {

void HostLog::write(std::string_view message) noexcept {
    try {
        const auto end = message.find_last_not_of(" \t\r\n");
        // A message of white space alone is logged as an empty line.
        message = end == std::string_view::npos ? std::string_view{} : message.substr(0, end + 1);
        const std::lock_guard lock(mutex_);
        std::ofstream out(file_, std::ios::binary | std::ios::app);
        out << message << "\r\n";
    } catch (...) {
    }
}

}  // namespace vamor::insurance_host
