// Runs a program to its end with a time limit: the arguments go to it as a list (never through a
// shell), its output and error output are collected, and it is killed when the limit runs out.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vamor::platform {

struct ProgramRun {
    bool started = false;    // false: the program was not found or could not be started
    bool timed_out = false;  // killed when the limit ran out
    int exit_code = -1;      // its exit status; -1 when it was killed or ended by a signal
    std::string out, err;
};

// Runs argv[0] (looked up on PATH) with argv as its arguments and the environment of ChildEnv,
// standard input closed; waits at most `limit_seconds`. Never throws.
ProgramRun run_program(const std::vector<std::string>& argv, double limit_seconds) noexcept;

// The program `name` on PATH (or `name` itself when it holds a '/' and is executable); none else.
std::optional<std::string> find_program(const std::string& name);

}  // namespace vamor::platform
