#include "api/host/local_server.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <openssl/crypto.h>

#include "api/app.hpp"
#include "api/host/lan_addresses.hpp"
#include "api/host/local_api_log.hpp"
#include "api/host/service_start.hpp"
#include "api/storage/sqlite_connection.hpp"
#include "api/web/body.hpp"
#include "platform/paths.hpp"
#include "platform/stop_signals.hpp"

namespace vamor::api::local_server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kDefaultPort = 18765;
constexpr auto kHealthWindow = 15s;
constexpr auto kPollPause = 200ms;
constexpr time_t kHealthTimeoutSec = 1;  // with kHealthTimeoutUsec: 1.5 s per health request
constexpr time_t kHealthTimeoutUsec = 500000;
constexpr const char* kLocked = "DB_LOCKED";
constexpr const char* kCrash = "server crash: ";

// ---- settings, read once ----

struct Settings {
    std::string bind_host;  // where the service listens
    int port = kDefaultPort;
    std::string poll_host;  // where this process reaches it
    std::string local_api;
};

std::string url_host(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;  // an IPv6 address
}

Settings read_settings() {
    Settings s;
    s.bind_host = platform::env_text("VAMOR_BIND_HOST");
    if (s.bind_host.empty()) s.bind_host = "0.0.0.0";
    if (const auto v = web::parse_int_text(platform::env_text("VAMOR_LOCAL_PORT")); v && *v > 0 && *v <= 65535)
        s.port = static_cast<int>(*v);
    // A wildcard is reached on loopback; one given address (loopback or not) only on itself.
    const bool wildcard = s.bind_host == "0.0.0.0" || s.bind_host == "::" || s.bind_host == "[::]";
    s.poll_host = wildcard ? "127.0.0.1" : s.bind_host;
    if (s.poll_host.starts_with('[') && s.poll_host.ends_with(']'))
        s.poll_host = s.poll_host.substr(1, s.poll_host.size() - 2);
    s.local_api = "http://" + url_host(s.poll_host) + ":" + std::to_string(s.port);
    return s;
}

const Settings& settings() {
    static const Settings s = read_settings();
    return s;
}

// ---- process-wide state of the host ----

enum class Phase { idle, starting, serving, ended };  // of the server thread

struct Host {
    std::mutex start_mu;  // held for the whole of one start_local_api call
    bool started = false;  // guarded by start_mu; never returns to false
    std::mutex stop_mu;    // one stop_and_seal at a time (an exit and a signal may race)

    std::mutex mu;  // guards everything below
    std::condition_variable changed;
    std::string server_error;
    std::string firewall_note;
    bool firewall_done = false;
    Phase phase = Phase::idle;
    bool healthy = false;
    App* app = nullptr;  // the serving application, while phase is serving
    bool stopping = false;
    bool seal_at_exit = false;
    std::thread server;
    db::StorageSettings storage;  // what the server thread assembles the service on
};

Host& host() {
    static Host h;
    return h;
}

// atexit runs its steps and the destructors of static objects in the reverse order of their
// registration, so the exit step is registered only once everything it uses exists: the host
// state, the pool of idle SQLite handles, and OpenSSL (which registers its own cleanup on first use).
void register_exit_step() {
    static std::once_flag once;
    std::call_once(once, [] {
        host();
        db::close_idle_sqlite_connections();
        OPENSSL_init_crypto(0, nullptr);
        std::atexit([] { stop_and_seal(); });
    });
}

void set_error(std::string text) {
    Host& h = host();
    std::lock_guard lock(h.mu);
    h.server_error = std::move(text);
    h.changed.notify_all();
}

[[noreturn]] void fail_logged(const std::string& text) {
    append_local_api_log(text);
    throw std::runtime_error(text);
}

// ---- the server thread ----

void crash(const std::string& what) {
    const std::string text = kCrash + what;
    append_local_api_log(text);
    set_error(text);
}

void serve() {
    Host& h = host();
    const Settings& s = settings();
    pthread_setname_np(pthread_self(), "vamor-local-api");
    const std::string where = s.bind_host + ":" + std::to_string(s.port);
    try {
        db::StorageSettings storage;
        {
            std::lock_guard lock(h.mu);
            storage = h.storage;
        }
        append_local_api_log("server thread: loading http server");
        auto app = assemble_and_bind(storage, s.bind_host, s.port, [](std::string_view line) {
            append_local_api_log("server thread: " + std::string(line));
        });
        bool go = false;
        {
            std::lock_guard lock(h.mu);
            go = !h.stopping;
            if (go) {
                h.app = app.get();
                h.phase = Phase::serving;
            }
            h.changed.notify_all();
        }
        const bool served = go && app->listen();
        bool stopped = false;
        {
            std::lock_guard lock(h.mu);
            h.app = nullptr;
            stopped = h.stopping;
        }
        app.reset();  // every connection of the service closes with it
        if (!served && !stopped) crash("无法在 " + where + " 上提供服务");
    } catch (const std::exception& e) {
        crash(e.what());
    }
    std::lock_guard lock(h.mu);
    if (!h.healthy && h.server_error.empty()) h.server_error = std::string(kCrash) + "服务已停止";
    h.phase = Phase::ended;
    h.changed.notify_all();
}

// Starts the server thread, unless one still serves from an earlier attempt.
void launch_server() {
    Host& h = host();
    std::thread ended;
    {
        std::lock_guard lock(h.mu);
        if (h.phase == Phase::serving || h.phase == Phase::starting) return;
        if (h.stopping) throw std::runtime_error(std::string("本地服务启动失败：") + kCrash + "程序正在退出");
        ended = std::move(h.server);
        h.phase = Phase::starting;
    }
    if (ended.joinable()) ended.join();  // a crashed thread of an earlier attempt
    register_exit_step();
    std::lock_guard lock(h.mu);
    h.server = std::thread(serve);
}

// ---- the firewall step ----

// A Linux desktop has no per-program firewall rule to add: the step only logs the rule it stands
// for and leaves the hint for a firewall the user may have set up.
void try_open_firewall() {
    Host& h = host();
    const std::string port = std::to_string(settings().port);
    append_local_api_log("firewall VamorStandalone_" + port +
                         ": no per-program firewall rule on this system, nothing to open");
    std::lock_guard lock(h.mu);
    h.firewall_note = "若手机连不上，请在防火墙放行 TCP " + port;
    h.firewall_done = true;
}

std::string poll_until_healthy() {
    Host& h = host();
    const Settings& s = settings();
    httplib::Client client(s.poll_host, s.port);
    client.set_connection_timeout(kHealthTimeoutSec, kHealthTimeoutUsec);
    client.set_read_timeout(kHealthTimeoutSec, kHealthTimeoutUsec);
    client.set_write_timeout(kHealthTimeoutSec, kHealthTimeoutUsec);
    const auto deadline = std::chrono::steady_clock::now() + kHealthWindow;
    std::string last_error;
    for (;;) {
        bool serving = false, firewall_done = false;
        {
            std::unique_lock lock(h.mu);
            // Until the socket is bound only a crash or the bind itself can end the wait.
            h.changed.wait_for(lock, kPollPause, [&h] { return h.phase != Phase::starting; });
            if (h.server_error.starts_with(kCrash)) throw std::runtime_error("本地服务启动失败：" + h.server_error);
            serving = h.phase == Phase::serving;
            firewall_done = h.firewall_done;
        }
        if (serving) {
            if (!firewall_done) try_open_firewall();
            if (auto res = client.Get("/api/health"); res && res->status == 200) {
                append_local_api_log("health ok");
                std::lock_guard lock(h.mu);
                h.healthy = true;
                return s.local_api;
            } else {
                last_error = res ? "HTTP " + std::to_string(res->status) : httplib::to_string(res.error());
            }
            std::unique_lock lock(h.mu);
            h.changed.wait_for(lock, kPollPause, [&h] { return h.server_error.starts_with(kCrash); });
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    const std::string error = "timeout: " + (last_error.empty() ? std::string("未知错误") : last_error);
    set_error(error);
    fail_logged("本地服务启动超时：" + error);
}

void register_seal_on_exit() {
    Host& h = host();
    {
        std::lock_guard lock(h.mu);
        h.seal_at_exit = true;
    }
    platform::install_stop_signal_handlers([] { stop_and_seal(); });
}

}  // namespace

std::string start_local_api() {
    Host& h = host();
    std::lock_guard start(h.start_mu);
    if (h.started) return settings().local_api;
    set_error({});
    const Settings& s = settings();
    std::string lan;
    for (const auto& url : lan_api_urls()) lan += (lan.empty() ? "" : ", ") + url;
    if (lan.empty()) lan = "(未检测到局域网 IP)";

    // A quiet desktop keeps a few pooled connections, and each would map the whole file: the
    // in-process service reads through the page cache, which the system keeps outside the process.
    db::set_sqlite_mmap_limit(0);
    OpenedStorage storage;
    try {
        const fs::path db_path = apply_preferences(ServiceHost::desktop);
        append_local_api_log("prepare ok path=" + db_path.string() + " bind=" + s.bind_host + ":" +
                             std::to_string(s.port) + " lan=" + lan + " mode=" + platform::env_text("VAMOR_DB_MODE"));
        storage = open_storage([](std::string_view line) { append_local_api_log(line); });
    } catch (const DatabaseLocked& locked) {
        set_error(kLocked);
        throw std::runtime_error(locked.what());
    } catch (const std::exception& e) {
        const std::string text = std::string("初始化数据库失败：") + e.what();
        set_error(text);
        fail_logged(text);
    }
    {
        std::lock_guard lock(h.mu);
        h.storage = storage.settings;
    }
    if (storage.settings.backend == db::Backend::sqlite) register_seal_on_exit();
    launch_server();
    std::string base = poll_until_healthy();
    h.started = true;
    return base;
}

std::string local_api() { return settings().local_api; }

std::vector<std::string> lan_api_urls() {
    std::vector<std::string> urls;
    for (const auto& ip : get_lan_ips()) urls.push_back("http://" + ip + ":" + std::to_string(settings().port));
    return urls;
}

std::string primary_lan_api() {
    static std::mutex mu;
    static std::chrono::steady_clock::time_point at;
    static std::string cached;  // guarded by mu, with `at`
    std::lock_guard lock(mu);
    const auto now = std::chrono::steady_clock::now();
    if (cached.empty() || now - at >= 5s) {
        const auto urls = lan_api_urls();
        cached = urls.empty() ? local_api() : urls.front();
        at = now;
    }
    return cached;
}

std::string firewall_note() {
    Host& h = host();
    std::lock_guard lock(h.mu);
    return h.firewall_note;
}

void stop_and_seal() {
    Host& h = host();
    std::lock_guard one(h.stop_mu);
    std::thread server;
    bool seal = false;
    {
        std::unique_lock lock(h.mu);
        h.stopping = true;
        bool stop_sent = false;
        // The thread may still be assembling the app, or about to listen: wait until it has ended.
        while (h.phase == Phase::starting || h.phase == Phase::serving) {
            if (h.app && !stop_sent && h.app->is_running()) {
                h.app->stop();
                stop_sent = true;
            }
            h.changed.wait_for(lock, 20ms);
        }
        server = std::move(h.server);
        seal = h.seal_at_exit;
    }
    if (server.joinable()) server.join();
    // Only now: the server has closed every connection to the working database.
    if (seal) seal_at_exit();
}

}  // namespace vamor::api::local_server
