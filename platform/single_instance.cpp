#include "platform/single_instance.hpp"

#include <cstdio>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/text.hpp"
#include "platform/data_files.hpp"
#include "platform/paths.hpp"

namespace vamor::platform {
namespace {

constexpr const char* kRaiseRequest = "raise\n";
constexpr const char* kRaised = "ok\n";
constexpr const char* kNoWindow = "none\n";

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// False when the path does not fit a socket address (an unusually deep config folder): the
// slot still works, only raising the running window does not.
bool socket_address(const std::filesystem::path& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    if (p.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return true;
}

void set_timeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// One short line (up to the newline); "" on timeout or error.
std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (line.size() < 64) {
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        line += c;
        if (c == '\n') return line;
    }
    return {};
}

struct Slot {
    std::mutex mutex;
    Fd lock;
    Fd listener;
    Fd wake_read, wake_write;  // ends the listener thread
    // Kept from listen(): at exit the folder lookup's own statics may be gone before this slot.
    std::filesystem::path socket_path;
    std::thread thread;
    std::function<void()> raise;  // guarded by mutex

    ~Slot() { release(); }

    void serve() {
        for (;;) {
            pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!peer) continue;
            set_timeouts(peer.get(), 1);
            if (read_line(peer.get()) != kRaiseRequest) continue;
            std::function<void()> handler;
            {
                std::lock_guard guard(mutex);
                handler = raise;
            }
            if (handler) handler();
            write_all(peer.get(), handler ? kRaised : kNoWindow);
        }
    }

    // mutex held; the lock is ours, so any socket file left behind is stale.
    void listen() {
        sockaddr_un addr;
        const auto path = instance_socket_file();
        if (!socket_address(path, addr)) return;
        ::unlink(path.c_str());
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        int pipe_fds[2];
        if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd.get(), 4) != 0 || ::pipe2(pipe_fds, O_CLOEXEC) != 0)
            return;
        ::chmod(path.c_str(), 0600);
        socket_path = path;
        listener = std::move(fd);
        wake_read = Fd(pipe_fds[0]);
        wake_write = Fd(pipe_fds[1]);
        thread = std::thread([this] { serve(); });
    }

    void release() {
        std::thread stopping;
        {
            std::lock_guard guard(mutex);
            if (!lock) return;
            if (thread.joinable()) {
                [[maybe_unused]] const ssize_t n = ::write(wake_write.get(), "x", 1);
                stopping = std::move(thread);
            }
        }
        // The listener may be inside the raise handler, which takes the mutex: join outside it.
        if (stopping.joinable()) stopping.join();
        std::lock_guard guard(mutex);
        if (listener) ::unlink(socket_path.c_str());  // before unlocking: never a newer holder's socket
        listener = Fd();
        wake_read = Fd();
        wake_write = Fd();
        lock = Fd();  // closing the only descriptor drops the flock
    }
};

Slot& slot() {
    static Slot s;
    return s;
}

}  // namespace

bool switch_on(const char* name) {
    const std::string v = env_text(name);
    return v == "1" || v == "true" || v == "yes";
}

bool is_browser_host(const std::vector<std::string>& args) {
    std::string joined;
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    return ascii_lower(joined).find("yibao-webview-host") != std::string::npos || switch_on("VAMOR_YIBAO_WEBVIEW_HOST");
}

void strip_relaunch_flag(std::vector<std::string>& args) { std::erase(args, std::string("--vamor-relaunch")); }

bool acquire_instance_slot() {
    Slot& s = slot();
    std::lock_guard guard(s.mutex);
    if (s.lock) return true;
    // Only a lock held by another process means "already running". A lock file that cannot be
    // made (unwritable folder) must not keep the program from starting at all.
    Fd fd(::open(instance_lock_file().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) {
        std::fprintf(stderr, "vamor: 无法创建单实例锁文件 %s，本次启动不做单实例检查\n", instance_lock_file().c_str());
        return true;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
    s.lock = std::move(fd);
    s.listen();
    return true;
}

void release_instance_slot() { slot().release(); }

bool holds_instance_slot() {
    Slot& s = slot();
    std::lock_guard guard(s.mutex);
    return static_cast<bool>(s.lock);
}

void set_raise_handler(std::function<void()> handler) {
    Slot& s = slot();
    std::lock_guard guard(s.mutex);
    s.raise = std::move(handler);
}

bool ask_running_instance_to_raise() {
    sockaddr_un addr;
    if (!socket_address(instance_socket_file(), addr)) return false;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    set_timeouts(fd.get(), 2);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
    return write_all(fd.get(), kRaiseRequest) && read_line(fd.get()) == kRaised;
}

bool hand_slot_to_new_process(const std::function<bool()>& start_new_process) {
    release_instance_slot();
    bool started = false;
    try {
        started = start_new_process();
    } catch (...) {
        acquire_instance_slot();
        throw;
    }
    if (!started) acquire_instance_slot();
    return started;
}

}  // namespace vamor::platform
