// The start-up log of the in-process data service (platform::start_up_log_file), UTF-8, one
// line per message, appended, without time stamps.
#pragma once

#include <string_view>

namespace vamor::api {

// Appends `message` (trailing white space removed) and a line break. A failure to write is
// ignored: the log must never stop the start. Safe to call from any thread.
void append_local_api_log(std::string_view message) noexcept;

}  // namespace vamor::api
