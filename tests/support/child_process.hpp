// A child process for tests that need a process of their own (process-wide state, exit paths):
// started with posix_spawn, its standard input and output on pipes, killed and reaped at the end
// of the scope if it still runs.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vamor::test {

class ChildProcess {
public:
    // Where the child's standard error goes: this process's, or the pipe of its standard output.
    enum class Errors { inherited, with_output };

    // Runs argv[0] (a path) with the environment of platform::ChildEnv plus `extra_env`
    // ("NAME=value"). Throws std::runtime_error when it cannot be started.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
                 Errors errors = Errors::inherited);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The next line of its standard output (without the line break); nullopt at the end.
    std::optional<std::string> read_line();
    // Everything it writes from now on until it closes its output.
    std::string read_rest();
    // Closes its standard input: a child waiting for the end of its input ends normally.
    void close_input();
    void send(int signal) const;
    // Waits for the end; the raw status of waitpid.
    int wait();

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffered_;
};

// The test executable itself, for tests that re-run it as a child with a --gtest_filter.
std::string self_executable();

}  // namespace vamor::test
