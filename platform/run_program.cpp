/*
 * Finds a program, starts it with posix_spawn and collects its two output streams until it ends or
 * the time limit runs out. run_program first drains both pipes under one deadline, then waits for
 * the exit status under the same deadline. On a time-out it kills the whole process group and
 * still reaps the child. Failures before the start return a ProgramRun whose started is false.
 */
#include "platform/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/child_env.hpp"

namespace vamor::platform {
namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        // O_CLOEXEC keeps the pipe's own descriptors out of the started program; the dup2 copies
        // on 1 and 2 do not carry the flag and stay open there.
        if (pipe2(fd, O_CLOEXEC) != 0) fd[0] = fd[1] = -1;
    }
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    // Sets the slot to -1 so that the destructor does not close the same number again.
    void close_write() {
        if (fd[1] >= 0) close(fd[1]);
        fd[1] = -1;
    }
};

}  // namespace

std::optional<std::string> find_program(const std::string& name) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (access(name.c_str(), X_OK) == 0) return name;
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // Walks the list between colons: "/a::/b" gives "/a", an empty entry that is skipped, and
    // "/b". The last entry has no colon after it and ends the loop.
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const std::string candidate = (std::filesystem::path(dir) / name).string();
            // access with X_OK also succeeds for a folder that may be entered, hence the second
            // test.
            if (access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) return candidate;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

ProgramRun run_program(const std::vector<std::string>& argv, double limit_seconds) noexcept {
    ProgramRun run;
    try {
        if (argv.empty()) return run;
        const auto program = find_program(argv[0]);
        if (!program) return run;
        Pipe out, err;
        if (out.fd[0] < 0 || err.fd[0] < 0) return run;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
        // posix_spawn wants writable char pointers, so they point into this copy, which must stay
        // unchanged until the call returns.
        std::vector<std::string> args = argv;
        std::vector<char*> pointers;
        for (auto& a : args) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        const ChildEnv env;
        pid_t pid = 0;
        // A group of its own, so that a time-out also ends what the program started.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group numbered like the child's pid, which is what kill(-pid) relies
        // on.
        posix_spawnattr_setpgroup(&attr, 0);
        const int spawned = posix_spawn(&pid, program->c_str(), &actions, &attr, pointers.data(), env.envp());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return run;
        run.started = true;
        // While the parent holds a write end, read never reports the end of the output and the
        // loop below would run until the deadline.
        out.close_write();
        err.close_write();

        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long long>(limit_seconds * 1000));
        pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
        int open_fds = 2;
        char buf[4096];
        // Both streams are read together, because a program blocked on a full pipe would never
        // finish. The loop ends when both are closed, not when the program exits: a child of it
        // that keeps them open holds the loop until the limit.
        while (open_fds > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                run.timed_out = true;
                break;
            }
            // Sleeps at most a second at a time, then works out the remaining time again.
            if (poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR) break;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    (i == 0 ? run.out : run.err).append(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    // poll skips negative descriptors, so a finished stream is no longer watched;
                    // Pipe still closes the real one.
                    fds[i].fd = -1;
                    --open_fds;
                }
            }
        }
        if (run.timed_out) kill(-pid, SIGKILL);
        int status = 0;
        // Output closed but the program still runs: wait for it within what is left of the limit.
        while (!run.timed_out && waitpid(pid, &status, WNOHANG) == 0) {
            if (Clock::now() >= deadline) {
                run.timed_out = true;
                kill(-pid, SIGKILL);
                break;
            }
            usleep(10000);
        }
        if (run.timed_out) {
            // SIGKILL has been sent, so this wait collects the child and leaves no zombie.
            // exit_code stays -1, and output read so far is kept.
            waitpid(pid, &status, 0);
            return run;
        }
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } catch (...) {
    }
    return run;
}

}  // namespace vamor::platform
