// vamor-api: the data service on its own, outside the desktop. Serves VAMOR_BIND_HOST (default
// 0.0.0.0) on VAMOR_LOCAL_PORT (default 8088) until SIGINT, SIGTERM or SIGHUP.
// `vamor-api --list-routes` prints the method, pattern and module of every route and ends;
// `vamor-api --help` prints the usage and ends; any other argument is refused with the usage.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "api/host/service_start.hpp"
#include "api/storage/bootstrap_sqlite.hpp"
#include "api/web/body.hpp"
#include "platform/data_files.hpp"
#include "platform/heap.hpp"
#include "platform/paths.hpp"

namespace {

namespace fs = std::filesystem;
using vamor::platform::env_text;

constexpr const char* kUsage =
    "usage: vamor-api                the data service on its own (settings: the VAMOR_* variables)\n"
    "       vamor-api --list-routes  print the method, pattern and module of every route\n"
    "       vamor-api --help         print this text\n";

// The argument that makes the command line one vamor-api does not take (it takes one option at
// most), or none.
const char* unknown_argument(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i > 1 || (arg != "--list-routes" && arg != "--help" && arg != "-h")) return argv[i];
    }
    return nullptr;
}

// The service is sealed again when it ends (a no-op when sealing is off).
struct SealAtExit {
    ~SealAtExit() { vamor::api::seal_at_exit(); }
};

// The routes of a service assembled on a new database in a data folder of its own (a temporary
// folder), so that listing them never touches the user's data.
int list_routes() {
    std::string folder = (fs::temp_directory_path() / "vamor-routes-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        std::fprintf(stderr, "vamor-api: no temporary folder for the route list\n");
        return 1;
    }
    int status = 0;
    try {
        ::setenv("VAMOR_DATA_DIR", folder.c_str(), 1);
        ::setenv("VAMOR_UPLOAD_DIR", (fs::path(folder) / "uploads").c_str(), 1);
        vamor::db::StorageSettings storage;
        storage.sqlite_path = (fs::path(folder) / "routes.db").string();
        // The tables the modules' schema steps expect; nobody signs in to this database, whose
        // administrator gets a password nobody knows.
        vamor::db::init_sqlite_db(storage.sqlite_path, std::to_string(std::random_device{}()) + "#Rt");
        const auto app = vamor::api::assemble_app({.storage = storage, .server = {}});
        for (const auto& route : app->routes())
            std::printf("%-7s %-48s %s\n", route.method.c_str(), route.pattern.c_str(), route.module.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vamor-api: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return status;
}

int run() {
    using namespace vamor::api;
    apply_preferences(ServiceHost::standalone);
    const std::string host = env_text("VAMOR_BIND_HOST").empty() ? "0.0.0.0" : env_text("VAMOR_BIND_HOST");
    int port = 8088;
    if (const auto text = env_text("VAMOR_LOCAL_PORT"); !text.empty()) {
        const auto v = vamor::web::parse_int_text(text);
        if (!v || *v <= 0 || *v > 65535) {
            std::fprintf(stderr, "vamor-api: VAMOR_LOCAL_PORT is not a port number\n");
            return 2;
        }
        port = static_cast<int>(*v);
    }

    // Signals are taken by one thread with sigwait, so the handler can stop the server safely.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    OpenedStorage storage;
    try {
        storage = open_storage();
    } catch (const DatabaseLocked&) {
        std::fprintf(stderr, "vamor-api: DB_LOCKED (the database is sealed and no remembered password opens it)\n");
        return 1;
    }
    // Declared before the app, so it runs after the app (and every connection) is gone.
    const SealAtExit seal_at_exit;
    auto app = assemble_and_bind(storage.settings, host, port);

    std::thread waiter([&app, &stop_signals] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        app->stop();
    });
    const bool sqlite = storage.settings.backend == vamor::db::Backend::sqlite;
    std::printf("vamor-api listening on http://%s:%d (%s)\n", host.c_str(), port, sqlite ? "SQLite" : "MySQL");
    if (storage.first_administrator_created && env_text("VAMOR_ADMIN_PASSWORD").empty())
        std::printf("vamor-api: first administrator created; the initial password of \"admin\" is in %s\n",
                    vamor::platform::initial_admin_password_file().c_str());
    std::fflush(stdout);
    const bool served = app->listen();
    if (!served) ::kill(::getpid(), SIGTERM);  // wake the signal thread
    waiter.join();
    return served ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    vamor::platform::tune_heap_for_service();
    if (const char* odd = unknown_argument(argc, argv)) {
        std::fprintf(stderr, "vamor-api: unknown argument: %s\n%s", odd, kUsage);
        return 2;
    }
    const std::string option = argc > 1 ? argv[1] : "";
    if (option == "--help" || option == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    try {
        if (option == "--list-routes") return list_routes();
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vamor-api: %s\n", e.what());
        return 1;
    }
}
