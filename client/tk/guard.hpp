// The exception boundary around every callback that the Tk event loop runs: a failure is
// reported in Chinese and the loop goes on.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace vamor::client::tk {

// Receives the user-facing text of a failed callback; runs on the Tk thread.
using ErrorReporter = std::function<void(const std::string& message)>;

// "程序出错：<what>" for the given exception ("程序出错：未知错误" for a non-standard one).
std::string describe_failure(std::exception_ptr error);

// Runs `fn`; any exception is turned into a message for `report` and never escapes.
void run_guarded(const std::function<void()>& fn, const ErrorReporter& report) noexcept;

}  // namespace vamor::client::tk
