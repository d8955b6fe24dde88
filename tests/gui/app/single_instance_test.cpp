/*
 * Checks the one-running-client rule with real processes: the test binary starts itself again,
 * filtered to InstanceHelper.Child, and an environment variable tells that child what to do. The
 * child answers through its exit code, 0 when the instance check ended it and kMayGoOn when it was
 * let through. Parent and children meet in one temporary configuration folder, which the fixture
 * sets in the environment before a child is spawned. While a child runs, the parent keeps pumping
 * the Tk loop, so it can answer as the running instance.
 */
#include "platform/single_instance.hpp"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client/app/startup.hpp"
#include "client/app/window_guard.hpp"
#include "platform/data_files.hpp"
#include "platform/paths.hpp"
#include "support/scoped_env.hpp"
#include "support/tk_fixture.hpp"

// POSIX leaves this declaration to the program; spawn_helper copies the list for its children.
extern char** environ;

namespace vamor::client::tk::test {
namespace {

namespace fs = std::filesystem;
using vamor::test::ScopedEnv;

// Differs from 0, the code of a start that gave way, from 1, a failed test run, and from the
// helper's own failure code 4.
constexpr int kMayGoOn = 3;

// The child processes of the tests below: a start of the client ("start": the instance check
// with --vamor-relaunch on its command line, run twice; "start_block": the program start's whole
// check), a process that only lives until its standard input closes ("hold") or one that takes
// the slot and ends through exit, its static objects destroyed ("exit_holding").
TEST(InstanceHelper, Child) {
    const std::string mode = platform::env_text("VAMOR_INSTANCE_HELPER");
    if (mode.empty()) GTEST_SKIP() << "only runs as a child of the single-instance tests";
    if (mode == "hold") {
        char c;
        // Blocks until the parent closes its end of the pipe; read then returns 0 and the loop
        // ends.
        while (::read(0, &c, 1) > 0) {
        }
        std::_Exit(0);
    }
    if (mode == "exit_holding") {
        std::exit(platform::acquire_instance_slot() ? kMayGoOn : 4);
    }
    if (mode == "start_block") {  // the whole check of the program's start
        std::vector<std::string> args{"vamor"};
        // When the check ends the process itself, the next line is not reached and the parent sees
        // that code instead of 3.
        startup::check_single_instance(args, false);
        std::_Exit(kMayGoOn);
    }
    std::vector<std::string> args{"vamor", "--vamor-relaunch"};
    const bool go_on = window_guard::enforce_instance_limit(args, false);
    const bool stripped = std::find(args.begin(), args.end(), "--vamor-relaunch") == args.end();
    // Asked again in the process that was just let through: its own slot must not count as another
    // instance.
    const bool again = window_guard::enforce_instance_limit(args, false);
    // A browser host may keep the relaunch flag: with stripped false but is_browser_host true the
    // result is still 3.
    std::_Exit(go_on && again && (stripped || platform::is_browser_host(args)) ? kMayGoOn : 4);
}

// Belongs to one exit_code call, which closes the pipe end and reaps the process; a second call
// would close a descriptor number that may be in use again.
struct Child {
    pid_t pid = -1;
    int input = -1;  // write end of the child's standard input, for "hold"
};

Child spawn_helper(const std::string& mode, const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env_text{"VAMOR_INSTANCE_HELPER=" + mode};
    // Goes ahead of the inherited entries because glibc's getenv takes the first match, so a test
    // can override the fixture's VAMOR_CONFIG_DIR.
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    std::vector<char*> envp;
    // The pointers lead into env_text, which must not change from here until the spawn.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = fs::read_symlink("/proc/self/exe").string(), filter = "--gtest_filter=InstanceHelper.Child";
    char* argv[] = {exe.data(), filter.data(), nullptr};

    int pipe_fds[2];
    // Without O_CLOEXEC a child would inherit the write end too, and "hold" would never see its
    // input close. The copy that dup2 makes on descriptor 0 stays open across the exec.
    EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Child child;
    EXPECT_EQ(posix_spawn(&child.pid, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[0]);
    child.input = pipe_fds[1];
    return child;
}

class SingleInstanceTest : public TkTest {
protected:
    void SetUp() override {
        TkTest::SetUp();
        dir = fs::temp_directory_path() / ("vamor_instance_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        config = std::make_unique<ScopedEnv>("VAMOR_CONFIG_DIR", dir.string());
    }
    void TearDown() override {
        // The slot belongs to the whole process, so one left held would reach the next test. It is
        // released while its folder and variable are still in place.
        platform::release_instance_slot();
        config.reset();
        fs::remove_all(dir);
        TkTest::TearDown();
    }
    // The child's exit code, running the Tk loop meanwhile (the child's raise request needs it).
    int exit_code(Child child) const {
        ::close(child.input);
        // Stays -1 if the wait times out, which WIFEXITED rejects, so the result is -1, as for a
        // child killed by a signal. A normal end with 3 gives status 0x300 and the result 3.
        int status = -1;
        EXPECT_TRUE(pump_until([&] { return ::waitpid(child.pid, &status, WNOHANG) == child.pid; }));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int run_start(const std::vector<std::string>& extra_env = {}) const {
        return exit_code(spawn_helper("start", extra_env));
    }

    fs::path dir;
    std::unique_ptr<ScopedEnv> config;
};

TEST_F(SingleInstanceTest, SecondStartRaisesTheRunningWindowAndExitsWithZero) {
    // The real start-up path of this process (it runs once per process, so only in this test).
    std::vector<std::string> args{"vamor"};
    window_guard::boot(args);
    ASSERT_TRUE(platform::holds_instance_slot());
    rt->call({"wm", "title", ".", "Vamor系统"});
    window_guard::schedule_close_hook_install(*rt);
    // Hidden first, so that the state "normal" below can come from the second start's raise
    // request.
    rt->call({"wm", "withdraw", "."});
    settle();

    EXPECT_EQ(run_start(), 0);
    EXPECT_TRUE(pump_until([&] { return rt->call({"wm", "state", "."}).text() == "normal"; }));
    EXPECT_TRUE(pump_until([&] { return !rt->call({"wm", "protocol", ".", "WM_DELETE_WINDOW"}).text().empty(); }))
        << "the close prompt was not installed";
    EXPECT_EQ(run_start(), 0);  // the first instance is unaffected and still answers
}

TEST_F(SingleInstanceTest, ReleasedSlotGoesToTheRelaunchedProcess) {
    ASSERT_TRUE(platform::acquire_instance_slot());
    EXPECT_TRUE(platform::acquire_instance_slot());  // held already
    int child_code = -1;
    // The callback waits for the child to finish, so the child gets 3 only if the slot is already
    // free while the callback runs.
    EXPECT_TRUE(platform::hand_slot_to_new_process([&] {
        child_code = run_start();
        return true;
    }));
    EXPECT_EQ(child_code, kMayGoOn);
    EXPECT_FALSE(platform::holds_instance_slot());
}

TEST_F(SingleInstanceTest, FailedRestartKeepsTheSlot) {
    ASSERT_TRUE(platform::acquire_instance_slot());
    EXPECT_FALSE(platform::hand_slot_to_new_process([] { return false; }));
    EXPECT_TRUE(platform::holds_instance_slot());
    EXPECT_THROW(platform::hand_slot_to_new_process([]() -> bool { throw std::runtime_error("无法启动"); }),
                 std::runtime_error);
    EXPECT_TRUE(platform::holds_instance_slot());
    // A real start confirms from outside that the slot is still taken after both the refusal and
    // the exception.
    EXPECT_EQ(run_start(), 0);
}

TEST_F(SingleInstanceTest, AnUnusableLockFolderDoesNotBlockTheStart) {
    const fs::path not_a_folder = dir / "plain_file";
    std::ofstream(not_a_folder) << "x";
    EXPECT_EQ(run_start({"VAMOR_CONFIG_DIR=" + not_a_folder.string()}), kMayGoOn);
}

TEST_F(SingleInstanceTest, StartChecksTheInstanceAlsoWithTheGuardSwitchedOff) {
    ASSERT_TRUE(platform::acquire_instance_slot());
    EXPECT_EQ(exit_code(spawn_helper("start_block", {"VAMOR_SKIP_INSTANCE_GUARD=1"})), 0);
    platform::release_instance_slot();
    // The counter-check: the same child gets through once the slot is free, so the 0 above came
    // from the held slot and not from the switch.
    EXPECT_EQ(exit_code(spawn_helper("start_block", {"VAMOR_SKIP_INSTANCE_GUARD=1"})), kMayGoOn);
}

TEST_F(SingleInstanceTest, BrowserHostIsNeverCounted) {
    ASSERT_TRUE(platform::acquire_instance_slot());
    EXPECT_EQ(run_start({"VAMOR_YIBAO_WEBVIEW_HOST=1"}), kMayGoOn);
}

TEST_F(SingleInstanceTest, ChildProcessesDoNotKeepTheSlot) {
    ASSERT_TRUE(platform::acquire_instance_slot());
    const Child holder = spawn_helper("hold");  // e.g. the browser host, started while the slot is held
    // The holder is still alive here. Had it inherited a hold on the slot, the next start would
    // return 0 instead of 3, so it is ended last.
    platform::release_instance_slot();
    EXPECT_EQ(run_start(), kMayGoOn);
    EXPECT_EQ(exit_code(holder), 0);
}

TEST_F(SingleInstanceTest, AProcessEndingWithTheSlotRemovesItsSocket) {
    EXPECT_EQ(exit_code(spawn_helper("exit_holding")), kMayGoOn);
    EXPECT_FALSE(fs::exists(platform::instance_socket_file()));
    EXPECT_EQ(run_start(), kMayGoOn);
}

TEST(InstanceSwitches, ReadTheEnvironmentAndTheCommandLine) {
    const struct {
        // Blanks around the value are ignored but case counts: " yes\t" is on, "YES" is off.
        const char* value;
        bool on;
    } values[] = {{"1", true}, {"true", true}, {"yes", true}, {" yes\t", true}, {"YES", false},
                  {"0", false}, {"no", false}, {"", false}};
    for (const auto& v : values) {
        ScopedEnv skip("VAMOR_SKIP_INSTANCE_GUARD", v.value);
        EXPECT_EQ(platform::switch_on("VAMOR_SKIP_INSTANCE_GUARD"), v.on) << '"' << v.value << '"';
        EXPECT_EQ(window_guard::is_client_process({"vamor"}), !v.on) << '"' << v.value << '"';
    }
    // Unset, so that the command line alone decides; its flag is matched in capitals as well.
    ScopedEnv no_host("VAMOR_YIBAO_WEBVIEW_HOST", std::nullopt);
    EXPECT_TRUE(platform::is_browser_host({"vamor", "--YIBAO-WEBVIEW-HOST", "--port", "9"}));
    EXPECT_FALSE(platform::is_browser_host({"vamor", "--vamor-relaunch"}));
    std::vector<std::string> args{"vamor", "--vamor-relaunch", "-x", "--vamor-relaunch"};
    // Both copies of the flag go, and the other arguments keep their order.
    platform::strip_relaunch_flag(args);
    EXPECT_EQ(args, (std::vector<std::string>{"vamor", "-x"}));
}

}  // namespace
}  // namespace vamor::client::tk::test
