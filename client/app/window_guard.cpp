/*
 * Keeps the client to one instance and lets a later start bring the running window forward. boot
 * and the start block share enforce_instance_limit, whose flag lets only the first call check;
 * schedule_close_hook_install relies on the flag boot leaves behind.
 */
#include "client/app/window_guard.hpp"

#include <atomic>
#include <cstdlib>
#include <unistd.h>

#include "client/app/close_prompt.hpp"
#include "platform/single_instance.hpp"

namespace vamor::client::window_guard {
namespace {

// Process flags, each set once.
std::atomic<bool> instance_checked{false};
std::atomic<bool> booted{false};
std::atomic<bool> close_hook_scheduled{false};

void warn_already_running() {
    try {
        // Over a hidden root of its own: the client window does not exist in this process.
        tk::Runtime rt;
        rt.call({"wm", "withdraw", "."});
        rt.call({"wm", "attributes", ".", "-topmost", 1});
        tk::show_message(rt, already_running_warning());
    } catch (...) {
        // No display or no Tk: the exit below still happens.
    }
}

void raise_root(tk::Runtime& rt) {
    // A minimised or withdrawn window must be mapped again before raising it can show it.
    rt.call({"wm", "deiconify", "."});
    rt.call({"raise", "."});
    rt.call({"focus", "-force", "."});
}

}  // namespace

tk::MessageBox already_running_warning() {
    return {.title = "Vamor系统",
            .text = "Vamor系统已在运行，登录界面只允许打开一个。\n已尝试切换到已打开的窗口，请勿重复启动。",
            .icon = "warning",
            .type = "ok",
            .parent = {}};
}

bool is_client_process(const std::vector<std::string>& args) {
    return !platform::is_browser_host(args) && !platform::switch_on("VAMOR_SKIP_INSTANCE_GUARD");
}

bool enforce_instance_limit(std::vector<std::string>& args, bool interactive) {
    if (instance_checked.exchange(true)) return true;
    if (platform::is_browser_host(args)) return true;
    platform::strip_relaunch_flag(args);
    if (platform::acquire_instance_slot()) return true;
    platform::ask_running_instance_to_raise();
    if (interactive) warn_already_running();
    // exit does not unwind the stack, but the warning's Runtime is already gone, being local to
    // warn_already_running.
    std::exit(0);
}

void boot(std::vector<std::string>& args, bool interactive) {
    // The process test comes first: when it fails, booted stays false, which later keeps
    // schedule_close_hook_install from doing anything.
    if (!is_client_process(args) || booted.exchange(true)) return;
    enforce_instance_limit(args, interactive);
}

void schedule_close_hook_install(tk::Runtime& rt) {
    if (!booted || close_hook_scheduled.exchange(true)) return;
    // The handler only posts, so raise_root's Tk calls run from the runtime's UI queue and not
    // inside the handler.
    platform::set_raise_handler([post = rt.ui().poster(), &rt] { post([&rt] { raise_root(rt); }); });
    rt.ui().after(50, [&rt] { install_close_minimize_prompt(rt); });
}

}  // namespace vamor::client::window_guard
