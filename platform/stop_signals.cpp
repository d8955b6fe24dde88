#include "platform/stop_signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

namespace vamor::platform {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the wake-up pipe; the handler may only make async-signal-safe calls.
std::atomic<int> g_wake_fd{-1};
std::mutex g_install_mu;
bool g_installed = false;  // guarded by g_install_mu

extern "C" void on_stop_signal(int sig) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_wake_fd.load(), &b, 1);
    errno = saved;
}

[[noreturn]] void end_with(int sig) {
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);  // only if the default action did not end the process
}

void wait_and_stop(int read_fd, const std::function<void()>& on_stop) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kStopSignals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the handler runs on other threads, never inside the step
    unsigned char b = 0;
    for (;;) {
        const ssize_t n = ::read(read_fd, &b, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        return;  // the pipe is gone: nothing will wake this thread
    }
    try {
        on_stop();
    } catch (...) {
        // Ending the process as the signal asked matters more than a failed exit step.
    }
    end_with(b);
}

}  // namespace

bool install_stop_signal_handlers(std::function<void()> on_stop) {
    std::lock_guard lock(g_install_mu);
    if (g_installed) return false;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    g_wake_fd = fds[1];
    // The thread lives as long as the process; it is detached so that an exit never waits for it.
    std::thread(wait_and_stop, fds[0], std::move(on_stop)).detach();
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : kStopSignals) ::sigaction(s, &sa, nullptr);
    g_installed = true;
    return true;
}

}  // namespace vamor::platform
