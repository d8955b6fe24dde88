// The data service inside the desktop process. One start per process, serialised by one lock;
// the listening socket is bound before the health poll, so a foreign process on the port can never
// be taken for our service.
#include "api/local_server.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "api/app.hpp"
#include "api/conn_prefs.hpp"
#include "api/storage/bootstrap_sqlite.hpp"
#include "api/storage/db.hpp"
#include "api/storage/sealed_db.hpp"
#include "api/web/body.hpp"
#include "common/text.hpp"
#include "platform/paths.hpp"

namespace vamor::api::local_server {
namespace fs = std::filesystem;
namespace {

using platform::env_text;

struct Settings {
    std::string bind_host;
    int port = 18765;
};

// Reads the environment at each call. A port that is no number or lies outside 1..65535, such as
// 70000, leaves the default 18765.
Settings settings() {
    Settings s;
    s.bind_host = env_text("VAMOR_BIND_HOST");
    if (s.bind_host.empty()) s.bind_host = "0.0.0.0";
    if (const auto v = web::parse_int_text(env_text("VAMOR_LOCAL_PORT")); v && *v > 0 && *v <= 65535)
        s.port = static_cast<int>(*v);
    return s;
}

bool is_wildcard_or_loopback(const std::string& host) {
    // A wildcard address means every interface to a listener but is no proper target for a client,
    // hence the loopback address in poll_host.
    return host == "0.0.0.0" || host == "::" || host == "localhost" || host.rfind("127.", 0) == 0 || host == "::1";
}

// The address the poll and the client use: loopback, unless the service is bound to one address.
std::string poll_host(const Settings& s) { return is_wildcard_or_loopback(s.bind_host) ? "127.0.0.1" : s.bind_host; }

bool is_sqlite_mode() {
    // prepare_env sets this variable, so a start may ask for the mode only after that has run.
    const auto mode = ascii_lower(env_text("VAMOR_DB_MODE"));
    return mode == "sqlite" || mode == "standalone" || mode == "local";
}

void log_line(const std::string& message) {
    // Logging swallows its exceptions, so a failed write or a missing folder cannot stop the
    // service.
    try {
        std::ofstream out(platform::data_dir() / "local_api.log", std::ios::app | std::ios::binary);
        std::string line = message;
        while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\r' || line.back() == '\t'))
            line.pop_back();
        out << line << '\n';
    } catch (...) {
    }
}

// What a start, the server thread and the shutdown share. A start may hold start_mutex for many
// seconds, so status readers use only state_mutex; where both are held, start_mutex is taken
// first.
struct HostState {
    std::mutex start_mutex;  // held for a whole start
    bool started = false;
    std::mutex state_mutex;  // guards the fields below
    std::string server_error;
    std::string firewall_note;
    std::unique_ptr<App> app;
    std::thread server_thread;
    bool sealed_on_exit = false;
    std::string lan_cache;
    std::chrono::steady_clock::time_point lan_cached_at{};
};

HostState& state() {
    // Built before std::atexit registers stop_and_seal, so it is destroyed after that hook has
    // run. In the other order a thread still joinable would be destroyed, which terminates the
    // process.
    static HostState s;
    return s;
}

void set_error(const std::string& text) {
    std::lock_guard lock(state().state_mutex);
    state().server_error = text;
}

std::string get_error() {
    std::lock_guard lock(state().state_mutex);
    return state().server_error;
}

// Fills the data-source variables from the preferences; gives the SQLite path for the log.
fs::path prepare_env() {
    const auto prefs = conn_prefs::load_prefs();
    std::string backend = ascii_lower(trim(prefs.db_backend));
    if (backend.empty()) backend = ascii_lower(env_text("VAMOR_DB_BACKEND"));
    if (backend.empty()) backend = "sqlite";
    const fs::path data = platform::data_dir();
    fs::path uploads = conn_prefs::resolve_upload_dir(prefs);
    const fs::path backups = data / "backups";
    fs::create_directories(uploads);
    fs::create_directories(backups);
    ::setenv("VAMOR_UPLOAD_DIR", uploads.c_str(), 1);
    ::setenv("VAMOR_BACKUP_DIR", backups.c_str(), 1);
    const fs::path db_path = data / "vamor.db";
    if (backend == "mysql" || backend == "feiniu" || backend == "server" || backend == "remote_db") {
        conn_prefs::apply_db_environ_from_prefs();
        ::setenv("VAMOR_DB_MODE", "mysql", 1);
        ::unsetenv("VAMOR_STANDALONE");
        return db_path;
    }
    ::setenv("VAMOR_DB_MODE", "sqlite", 1);
    ::setenv("VAMOR_STANDALONE", "1", 1);
    // A SQLite path set from outside is kept, while the variables above are overwritten.
    if (env_text("VAMOR_SQLITE_PATH").empty()) ::setenv("VAMOR_SQLITE_PATH", db_path.c_str(), 1);
    return db::default_db_path();
}

// A sealed database opens only with a held or remembered password; otherwise the start stops with
// "DB_LOCKED" and never creates a fresh database beside the sealed one.
void ensure_db_unlocked_before_start() {
    if (!is_sqlite_mode()) return;
    bool locked = false;
    try {
        locked = db_crypto::needs_unlock();
    } catch (const std::exception& e) {
        log_line(std::string("remembered unlock fail: ") + e.what());
    }
    if (!locked) return;
    // An exception while unlocking leaves this false and counts as still locked.
    bool ok = false;
    try {
        ok = db_crypto::try_unlock_with_remembered();
    } catch (const std::exception& e) {
        log_line(std::string("remembered unlock fail: ") + e.what());
    }
    // start_local_api compares this exact text, so both places must change together.
    if (!ok) throw std::runtime_error("DB_LOCKED");
    log_line("db unlocked via remembered password");
}

// Linux desktops have no per-program firewall rule to add: the step only records the hint.
void open_firewall(int port) {
    const std::string rule = "VamorStandalone_" + std::to_string(port);
    log_line("firewall rule " + rule + ": nothing to open on this system");
    std::lock_guard lock(state().state_mutex);
    state().firewall_note = "若手机连不上，请在防火墙放行 TCP " + std::to_string(port);
}

// One probe, with 1.5 seconds each for connecting and reading. last_error changes only when no
// response arrives; a status other than 200 gives false and leaves it alone.
bool health_ok(const std::string& host, int port, std::string& last_error) {
    httplib::Client cli(host, port);
    cli.set_connection_timeout(1, 500000);
    cli.set_read_timeout(1, 500000);
    auto res = cli.Get("/api/health");
    if (!res) {
        last_error = httplib::to_string(res.error());
        return false;
    }
    return res->status == 200;
}

void stop_signals_handler_install();

}  // namespace

std::string local_api() {
    const auto s = settings();
    return "http://" + poll_host(s) + ":" + std::to_string(s.port);
}

// Runs in a fixed order: environment, unlock, database, exit hook, assembly, bind, server thread,
// health poll. A second caller waits on the lock and, after a successful start, just gets the
// address. The failures handled below record their text, throw and leave started false.
std::string start_local_api() {
    auto& st = state();
    std::lock_guard start_lock(st.start_mutex);
    if (st.started) return local_api();
    // An old "server crash" text would make the poll below give up at once.
    set_error({});
    const Settings s = settings();

    const auto urls = lan_api_urls();
    std::string lan;
    for (const auto& u : urls) lan += (lan.empty() ? "" : ", ") + u;
    if (lan.empty()) lan = "(未检测到局域网 IP)";
    try {
        const fs::path path = prepare_env();
        log_line("prepare ok path=" + path.string() + " bind=" + s.bind_host + ":" + std::to_string(s.port) +
                 " lan=" + lan + " mode=" + env_text("VAMOR_DB_MODE"));
        ensure_db_unlocked_before_start();
        if (is_sqlite_mode()) {
            db::ensure_standalone_db();
            log_line("db ok");
        } else {
            const auto storage = db::storage_settings_from_env();
            // The result is not used: the call serves as a check whose exception lands in the
            // handler below.
            db::connect_mysql(storage.mysql);
            log_line("mysql ok " + storage.mysql.host + ":" + std::to_string(storage.mysql.port) + "/" +
                     storage.mysql.database);
        }
    } catch (const std::exception& e) {
        if (std::string(e.what()) == "DB_LOCKED") {
            set_error("DB_LOCKED");
            throw;
        }
        const std::string text = std::string("初始化数据库失败：") + e.what();
        set_error(text);
        log_line(text);
        throw std::runtime_error(text);
    }

    // Set up before the server exists, so a start that fails later still ends with sealing at
    // exit. The flag prevents a second hook and tells stop_and_seal to seal.
    if (!st.sealed_on_exit && is_sqlite_mode()) {
        st.sealed_on_exit = true;
        std::atexit([] { stop_and_seal(); });
        stop_signals_handler_install();
    }

    log_line("loading http server");
    log_line("loading application");
    std::unique_ptr<App> app;
    try {
        app = assemble_app({.storage = std::nullopt, .apply_conn_prefs = false, .server = {}});
    } catch (const std::exception& e) {
        const std::string text = std::string("server crash: ") + e.what();
        set_error(text);
        log_line(text);
        throw std::runtime_error("本地服务启动失败：" + text);
    }
    log_line("serving on " + s.bind_host + ":" + std::to_string(s.port));
    // Binding on the calling thread reports a busy port at once instead of after the poll's
    // timeout.
    if (!app->bind(s.bind_host, s.port)) {
        const std::string text = "server crash: 端口 " + std::to_string(s.port) + " 已被占用或无法监听";
        set_error(text);
        log_line(text);
        throw std::runtime_error("本地服务启动失败：" + text);
    }
    // Taken before the move; the object itself stays where it is, and stop_and_seal joins the
    // thread before destroying it.
    App* raw = app.get();
    {
        std::lock_guard lock(st.state_mutex);
        st.app = std::move(app);
        st.server_thread = std::thread([raw] {
            // Linux allows 15 characters and a terminator; this name uses all 15, and a longer one
            // would be refused.
            pthread_setname_np(pthread_self(), "vamor-local-api");
            // An error already recorded is kept. The new one needs the "server crash" prefix,
            // which the poll looks for.
            if (!raw->listen() && get_error().empty()) {
                set_error("server crash: 服务意外停止");
                log_line("server crash: 服务意外停止");
            }
        });
    }

    const std::string host = poll_host(s);
    std::string last_error;
    // The steady clock ignores changes of the system time. The limit is tested between probes, so
    // the last one may overrun it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (const auto err = get_error(); err.rfind("server crash", 0) == 0) throw std::runtime_error("本地服务启动失败：" + err);
        if (health_ok(host, s.port, last_error)) {
            log_line("health ok");
            st.started = true;
            // Detached, so recording the hint cannot delay the return.
            std::thread(open_firewall, s.port).detach();
            return local_api();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const std::string text = "timeout: " + (last_error.empty() ? std::string("未知错误") : last_error);
    set_error(text);
    log_line("本地服务启动超时：" + text);
    throw std::runtime_error(text);
}

// Gives IPv4 addresses in the system's interface order, without duplicates; a failed query gives
// an empty list.
std::vector<std::string> get_lan_ips() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    // getifaddrs allocates the list, so the guard frees it on each way out, exceptions included.
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> guard(list, freeifaddrs);
    for (const ifaddrs* it = list; it; it = it->ifa_next) {
        // An interface can have no address at all, so the null test must come first.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        char buf[INET_ADDRSTRLEN] = {};
        const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        if (!inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) continue;
        const std::string ip = buf;
        // Loopback cannot be reached from other devices, and a link-local address usually means
        // that none was assigned.
        if (ip.rfind("127.", 0) == 0 || ip.rfind("169.254.", 0) == 0) continue;
        if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
    }
    return out;
}

std::vector<std::string> lan_api_urls() {
    const int port = settings().port;
    std::vector<std::string> out;
    for (const auto& ip : get_lan_ips()) out.push_back("http://" + ip + ":" + std::to_string(port));
    return out;
}

// Gives the first LAN URL, or the local one when there is none, and keeps either for five seconds.
// The interfaces are scanned without the lock, so two callers may scan at once; the later store
// wins.
std::string primary_lan_api() {
    auto& st = state();
    {
        std::lock_guard lock(st.state_mutex);
        if (!st.lan_cache.empty() && std::chrono::steady_clock::now() - st.lan_cached_at < std::chrono::seconds(5))
            return st.lan_cache;
    }
    const auto urls = lan_api_urls();
    const std::string value = urls.empty() ? local_api() : urls.front();
    std::lock_guard lock(st.state_mutex);
    st.lan_cache = value;
    st.lan_cached_at = std::chrono::steady_clock::now();
    return value;
}

std::string firewall_note() {
    std::lock_guard lock(state().state_mutex);
    return state().firewall_note;
}

// Callers take turns: a second one waits, then finds no app or thread to stop, and calls
// seal_database again if the flag is set.
void stop_and_seal() {
    static std::mutex once_mutex;
    std::lock_guard once(once_mutex);
    auto& st = state();
    std::unique_ptr<App> app;
    std::thread thread;
    {
        // Ownership is moved out and the lock released before the join, because the server thread
        // takes the same lock for its error text and could otherwise deadlock with it.
        std::lock_guard lock(st.state_mutex);
        app = std::move(st.app);
        thread = std::move(st.server_thread);
    }
    if (app) app->stop();
    // The stop comes first so that listen can return; the app must outlive the thread, which uses
    // it through a raw pointer.
    if (thread.joinable()) thread.join();
    app.reset();
    // Idle connections are closed before the database is sealed, not after.
    db::close_idle_sqlite_connections();
    if (st.sealed_on_exit) db_crypto::seal_database();
}

namespace {

// SIGTERM, SIGINT and SIGHUP end the process through the same path as a normal exit, so a sealed
// database is sealed again. The handler only writes to a pipe; a thread does the work.
int g_signal_pipe[2] = {-1, -1};  // written once before the handlers are installed

// A handler may call only async-signal-safe functions: write is one, while std::exit, locks and
// logging are not.
extern "C" void on_stop_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_signal_pipe[1], &byte, 1);
}

void stop_signals_handler_install() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Without a pipe no handler is installed and the signals keep their previous effect.
        // O_CLOEXEC keeps both ends out of programs started by exec.
        if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
        // This thread runs the exit hook itself; the hook joins only the server thread, so it does
        // not wait for its own thread.
        std::thread([] {
            char byte = 0;
            while (::read(g_signal_pipe[0], &byte, 1) < 0 && errno == EINTR) {
            }
            std::exit(0);  // runs the atexit step that stops the server and seals
        }).detach();
        struct sigaction sa {};
        sa.sa_handler = on_stop_signal;
        sigemptyset(&sa.sa_mask);
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
    });
}

}  // namespace

}  // namespace vamor::api::local_server
