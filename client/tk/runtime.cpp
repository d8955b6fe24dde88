#include "client/tk/runtime.hpp"

#include <cstdio>

#include <tk.h>

#include "client/tk/behaviour.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/widget.hpp"

namespace vamor::client::tk {

Runtime::Runtime()
    : fonts_(interp_),
      dispatcher_([this](const std::string& message) { show_failure(message); }),
      callbacks_(interp_, dispatcher_) {
    // Errors of Tcl scripts in bindings (rare: our bindings call C++, which has its own boundary)
    // take the same road instead of Tk's English dialog.
    const auto on_background_error = callbacks_.add("", [this](const std::vector<std::string>& args) {
        const std::string what = args.empty() ? std::string("未知错误") : args.front();
        const auto& report = dispatcher_.reporter();
        if (report) report("程序出错：" + what);
    });
    call({"interp", "bgerror", "", on_background_error});
    install_behaviour(interp_);
    acting_.install(*this);
    input_holders_.install(*this);
}

Runtime::~Runtime() {
    // Widgets first, so that their callbacks go while the interpreter still exists.
    if (Tk_MainWindow(interp_.get())) {
        try {
            call({"destroy", "."});
        } catch (const std::exception&) {
            // Being torn down anyway.
        }
    }
}

Widget Runtime::root() { return Widget(*this, "."); }

std::string Runtime::child_path(std::string_view parent) {
    std::string path(parent == "." ? "" : parent);
    return path + ".w" + std::to_string(next_name_++);
}

void Runtime::main_loop() {
    while (Tk_GetNumMainWindows() > 0 && Tk_MainWindow(interp_.get())) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

void Runtime::wait_until(const std::function<bool()>& done) {
    while (!done() && Tk_MainWindow(interp_.get())) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

void Runtime::show_failure(const std::string& message) {
    std::fprintf(stderr, "[vamor] %s\n", message.c_str());
    // One box at a time, and never from inside the failing callback: a nested modal loop there
    // would run the rest of the queue out of order.
    if (showing_failure_) return;
    showing_failure_ = true;
    dispatcher_.after(0, [this, message] {
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{showing_failure_};
        show_message(*this, {.title = "错误", .text = message, .icon = "error", .type = "ok", .parent = {}});
    });
}

}  // namespace vamor::client::tk
