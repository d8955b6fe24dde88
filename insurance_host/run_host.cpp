#include "insurance_host/run_host.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "insurance_host/browser_window.hpp"
#include "insurance_host/control_channel.hpp"
#include "platform/data_files.hpp"
#include "platform/paths.hpp"

namespace vamor::insurance_host {

namespace {

constexpr const char* kUsage = "usage: vamor --yibao-webview-host --port N [--owner-hwnd H]\n";

struct HostArgs {
    int port = 0;
    unsigned long owner = 0;
};

template <class T>
std::optional<T> whole(const std::string& text) {
    T v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// "--name value" and "--name=value" are both read; any other argument is refused. Gives the
// arguments, or the error to print under the usage.
std::variant<HostArgs, std::string> parse_args(const std::vector<std::string>& args) {
    std::optional<std::string> port, owner;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--yibao-webview-host") continue;
        bool known = false;
        for (auto [name, slot] : {std::pair{"--port", &port}, std::pair{"--owner-hwnd", &owner}}) {
            const std::string n = name;
            if (args[i] == n) {
                if (i + 1 < args.size()) *slot = args[++i];
                known = true;
            } else if (args[i].rfind(n + "=", 0) == 0) {
                *slot = args[i].substr(n.size() + 1);
                known = true;
            }
        }
        if (!known) return "unknown argument: " + args[i];
    }
    HostArgs out;
    const auto p = port ? whole<int>(*port) : std::nullopt;
    if (!p || *p <= 0 || *p > 65535) return std::string("--port is required and must be an integer");
    out.port = *p;
    if (owner) {
        const auto o = whole<unsigned long>(*owner);
        if (!o) return std::string("--owner-hwnd must be an integer");
        out.owner = *o;
    }
    return out;
}

// The token leaves the environment at once, so that no process the browser starts inherits it.
std::string take_token() {
    const char* raw = std::getenv("VAMOR_YIBAO_HOST_TOKEN");
    std::string token = raw ? raw : "";
    unsetenv("VAMOR_YIBAO_HOST_TOKEN");
    return token;
}

}  // namespace

int run_host(const std::vector<std::string>& args) {
    // The host ends with the desktop process that started it, whatever way that one ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) return 0;  // the starter ended before the signal was set

    const auto read = parse_args(args);
    if (const auto* error = std::get_if<std::string>(&read)) {
        std::cerr << kUsage << "error: " << *error << "\n";
        return 2;
    }
    const HostArgs* parsed = &std::get<HostArgs>(read);
    const std::string token = take_token();
    if (token.empty()) {
        std::cerr << kUsage << "error: VAMOR_YIBAO_HOST_TOKEN is not set\n";
        return 2;
    }
    HostLog log(platform::browser_host_log_file());
    log.write("start host port=" + std::to_string(parsed->port) + " owner=" + std::to_string(parsed->owner));

    // Window placement works in X11 screen coordinates.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        log.write("build form failed: 无法连接图形界面（DISPLAY 未设置？）");
        return 2;
    }
    EventQueue events;
    std::unique_ptr<BrowserWindow> window;
    try {
        window = std::make_unique<BrowserWindow>(events, log, parsed->owner);
    } catch (const std::exception& e) {
        log.write(std::string("build form failed: ") + e.what());
        return 2;
    }
    ControlChannel channel(*window, events, log, token, parsed->port);
    if (!channel.bind()) {
        log.write("http bind failed " + std::to_string(parsed->port));
        return 2;
    }
    channel.start();
    log.write("http listening " + std::to_string(parsed->port));

    // SIGTERM (also the parent-death signal) and SIGINT end the loop like /quit does.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(sig, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_CONTINUE; }, nullptr);
    int code = 0;
    try {
        window->show();
        gtk_main();
    } catch (const std::exception& e) {
        log.write(std::string("Application.Run err: ") + e.what());
        code = 3;
    }
    window->close_waits();
    channel.stop();
    log.write("host exit");
    return code;
}

}  // namespace vamor::insurance_host
