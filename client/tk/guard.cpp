/*
 * Turns whatever a callback throws into one line of text and hands it to the reporter, with stderr
 * as the fallback when the reporter is empty or throws itself.
 */
#include "client/tk/guard.hpp"

#include <cstdio>

namespace vamor::client::tk {

std::string describe_failure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return std::string("程序出错：") + e.what();
    } catch (...) {
        return "程序出错：未知错误";
    }
}

void run_guarded(const std::function<void()>& fn, const ErrorReporter& report) noexcept {
    try {
        fn();
    } catch (...) {
        const std::string message = describe_failure(std::current_exception());
        try {
            if (report) {
                report(message);
                // Returning here keeps a delivered message off stderr; an empty or throwing
                // reporter falls through to the fprintf.
                return;
            }
        } catch (...) {
            // A reporter that fails must not take the event loop down either.
        }
        std::fprintf(stderr, "[vamor] %s\n", message.c_str());
    }
}

}  // namespace vamor::client::tk
