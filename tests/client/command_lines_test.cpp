// The command lines of the desktop program and of the data service on its own, run as a user runs
// them: --help prints the usage on standard output and ends with 0; an argument the program does
// not take is refused with the usage and code 2. Neither starts anything: no service, no file in
// the data or settings folder (no database, no initial administrator password).
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/loopback_port.hpp"
#include "support/child_process.hpp"
#include "support/test_storage.hpp"

namespace vamor::test {
namespace {

namespace fs = std::filesystem;

TEST(CommandLines, HelpAndUnknownArgumentsStartNothing) {
    const struct {
        const char* program;
        const char* name;
        std::vector<std::string> args;
        std::string first_line;  // of standard output (and standard error for a refusal)
        int code;
    } cases[] = {
        {VAMOR_API_BIN, "vamor-api", {"--help"}, "usage: vamor-api ", 0},
        {VAMOR_API_BIN, "vamor-api", {"--bogus"}, "vamor-api: unknown argument: --bogus", 2},
        {VAMOR_API_BIN, "vamor-api", {"--list-routes", "x"}, "vamor-api: unknown argument: x", 2},
        {VAMOR_BIN, "vamor", {"--help"}, "usage: vamor ", 0},
        {VAMOR_BIN, "vamor", {"-h"}, "usage: vamor ", 0},
        {VAMOR_BIN, "vamor", {"--bogus"}, "vamor: unknown argument: --bogus", 2},
        {VAMOR_BIN, "vamor", {"--vamor-relaunch", "--port", "1"}, "vamor: unknown argument: --port", 2},
    };
    for (const auto& c : cases) {
        const std::string said = std::string(c.name) + " " + c.args.front();
        TempDir home;
        std::vector<std::string> argv{c.program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess child(argv,
                           {"VAMOR_DATA_DIR=" + (home.path() / "data").string(),
                            "VAMOR_CONFIG_DIR=" + (home.path() / "config").string(),
                            "VAMOR_LOCAL_PORT=" + std::to_string(platform::free_loopback_port()), "VAMOR_ADMIN_PASSWORD=",
                            "VAMOR_DB_MODE=sqlite", "VAMOR_SQLITE_PATH=", "DISPLAY="},
                           c.code == 0 ? ChildProcess::Errors::inherited : ChildProcess::Errors::with_output);
        // A program that starts instead says something else first; it is ended with the scope.
        const auto first = child.read_line();
        if (!first || !first->starts_with(c.first_line)) {
            ADD_FAILURE() << said << " began with: " << first.value_or("(nothing)");
            continue;
        }
        const std::string all = *first + "\n" + child.read_rest();
        EXPECT_NE(all.find("usage: " + std::string(c.name) + " "), std::string::npos) << said << ":\n" << all;
        EXPECT_NE(all.find(" --help "), std::string::npos) << said;
        const int status = child.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.code) << said << " status " << status;
        EXPECT_TRUE(fs::is_empty(home.path())) << said;
    }
}

}  // namespace
}  // namespace vamor::test
