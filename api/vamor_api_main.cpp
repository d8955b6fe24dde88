// vamor-api: the data service on its own, outside the desktop. Serves VAMOR_BIND_HOST (default
// 0.0.0.0) on VAMOR_LOCAL_PORT (default 8088) until SIGINT, SIGTERM or SIGHUP.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <thread>

#include "api/app.hpp"
#include "api/host/conn_prefs.hpp"
#include "api/storage/bootstrap_mysql.hpp"
#include "api/storage/bootstrap_sqlite.hpp"
#include "api/storage/sealed_db.hpp"
#include "api/web/body.hpp"
#include "platform/paths.hpp"

namespace {

using vamor::platform::env_text;

// An unlocked database is sealed again when the service ends (a no-op when sealing is off).
struct SealAtExit {
    ~SealAtExit() { vamor::db_crypto::seal_database(); }
};

bool is_new_database(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec || size < 100;
}

int run() {
    // An explicit VAMOR_DB_MODE configures this service alone; without one it follows this PC's
    // connection preferences, and SQLite when they name no database.
    if (env_text("VAMOR_DB_MODE").empty()) {
        try {
            vamor::conn_prefs::apply_db_environ_from_prefs();
        } catch (...) {
        }
        if (env_text("VAMOR_DB_MODE").empty()) ::setenv("VAMOR_DB_MODE", "sqlite", 1);
    }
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

    const auto storage = vamor::db::storage_settings_from_env();
    const bool sqlite = storage.backend == vamor::db::Backend::sqlite;
    bool first_bootstrap = false;
    if (sqlite) {
        // A sealed database opens only with the remembered password; never a fresh one beside it.
        if (vamor::db_crypto::needs_unlock() && !vamor::db_crypto::try_unlock_with_remembered()) {
            std::fprintf(stderr, "vamor-api: DB_LOCKED (the database is sealed and no remembered password opens it)\n");
            return 1;
        }
        // Before assembly, which reads the signing secret from the database.
        first_bootstrap = is_new_database(vamor::db::default_db_path());
        vamor::db::ensure_standalone_db();
    } else {
        first_bootstrap = vamor::db::ensure_shared_db(storage.mysql);
    }
    // Declared before the app, so it runs after the app (and every connection) is gone.
    const SealAtExit seal_at_exit;
    auto app = vamor::api::assemble_app({.storage = storage, .server = {}});
    if (!app->bind(host, port)) {
        std::fprintf(stderr, "vamor-api: cannot listen on %s:%d (port in use?)\n", host.c_str(), port);
        return 1;
    }

    std::thread waiter([&app, &stop_signals] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        app->stop();
    });
    std::printf("vamor-api listening on http://%s:%d (%s)\n", host.c_str(), port, sqlite ? "SQLite" : "MySQL");
    if (first_bootstrap && env_text("VAMOR_ADMIN_PASSWORD").empty())
        std::printf("vamor-api: first administrator created; the initial password of \"admin\" is in %s\n",
                    (vamor::db::default_data_dir() / "initial_admin_password").c_str());
    std::fflush(stdout);
    const bool served = app->listen();
    if (!served) ::kill(::getpid(), SIGTERM);  // wake the signal thread
    waiter.join();
    return served ? 0 : 1;
}

}  // namespace

int main() {
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vamor-api: %s\n", e.what());
        return 1;
    }
}
