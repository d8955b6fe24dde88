/*
 * Starts a program with posix_spawn and talks to it over two pipes, of which the parent keeps one
 * end each. read_line buffers what arrives and cuts it into lines, and read_rest is built on it.
 * pid_ is positive only while a child is still to be reaped, which send, wait and the destructor
 * rely on.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "platform/child_env.hpp"

namespace vamor::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, Errors errors) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipes are close-on-exec, but a descriptor made by dup2 is not, so the child keeps just
    // these copies.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (errors == Errors::with_output) posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<std::string> args = argv;
    std::vector<char*> arg_ptrs;
    for (auto& a : args) arg_ptrs.push_back(a.data());
    arg_ptrs.push_back(nullptr);
    const platform::ChildEnv env(extra_env);
    const int rc = posix_spawn(&pid_, args.at(0).c_str(), &actions, nullptr, arg_ptrs.data(), env.envp());
    // The ends given to the child are closed here as well: while this process held out[1],
    // read_line would never see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
    }
    input_ = in[1];
    output_ = out[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
}

std::optional<std::string> ChildProcess::read_line() {
    for (;;) {
        if (const auto nl = buffered_.find('\n'); nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        char buf[4096];
        const ssize_t n = output_ < 0 ? 0 : ::read(output_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (buffered_.empty()) return std::nullopt;
            // Output that stops without a line break still gives its last piece as a line; the
            // next call gives nullopt.
            return std::exchange(buffered_, {});
        }
        buffered_.append(buf, static_cast<std::size_t>(n));
    }
}

std::string ChildProcess::read_rest() {
    std::string all;
    while (auto line = read_line()) all += *line + "\n";
    return all;
}

void ChildProcess::close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

void ChildProcess::send(int signal) const {
    if (pid_ > 0) ::kill(pid_, signal);  // never kill(-1): that would reach every process we may signal
}

int ChildProcess::wait() {
    int status = 0;
    if (pid_ <= 0) return status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // The number may go to another process after the reaping, so it is forgotten; a second wait
    // then gives 0.
    pid_ = -1;
    return status;
}

std::string self_executable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

}  // namespace vamor::test
