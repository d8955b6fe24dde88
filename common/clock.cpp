/*
 * Formats a time in the machine's time zone; the three shortcuts read the clock at each call.
 */
#include "common/clock.hpp"

namespace vamor {

std::string format_local(std::time_t t, const char* fmt) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    // strftime returns 0 when the text does not fit the buffer, so an overlong format gives an
    // empty string.
    const std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

std::string today_local() { return format_local(std::time(nullptr), "%Y-%m-%d"); }
std::string now_local() { return format_local(std::time(nullptr), "%Y-%m-%d %H:%M:%S"); }
std::string stamp_local() { return format_local(std::time(nullptr), "%Y%m%d_%H%M%S"); }

}  // namespace vamor
