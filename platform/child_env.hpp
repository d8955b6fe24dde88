// The environment handed to a child process: this process's own, without the variables that
// carry secrets (the MySQL password in VAMOR_DB_PASSWORD), so that no program started from here
// inherits them.
#pragma once

#include <string>
#include <vector>

namespace vamor::platform {

class ChildEnv {
public:
    // A copy of the environment as it is now, secrets left out, plus `extra` ("NAME=value"
    // entries, which replace variables of the same name).
    explicit ChildEnv(const std::vector<std::string>& extra = {});
    ChildEnv(const ChildEnv&) = delete;  // the pointers point into this object's own entries
    ChildEnv& operator=(const ChildEnv&) = delete;

    // The null-terminated array that posix_spawn and execve take; valid while this object lives.
    char* const* envp() const { return pointers_.data(); }
    const std::vector<std::string>& entries() const { return entries_; }

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

}  // namespace vamor::platform
