// The data service a desktop bench talks to: started in this process on a SQLite file, on a free
// loopback port, and stopped again when it goes out of scope.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "api/app.hpp"
#include "api/storage/db.hpp"

namespace vamor::bench {

class LocalService {
public:
    explicit LocalService(const std::string& sqlite_path)
        : storage{.backend = db::Backend::sqlite, .sqlite_path = sqlite_path, .mysql = {}},
          app(api::assemble_app({.storage = storage, .server = {}})),
          port(app->bind_any("127.0.0.1")) {
        if (port <= 0) throw std::runtime_error("no free loopback port");
        serving_ = std::thread([this] { app->listen(); });
        while (!app->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LocalService() {
        app->stop();
        serving_.join();
    }
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
    // A token of the built-in administrator.
    std::string admin_token() const {
        const auto admin = db::connect(storage)->fetch_one("SELECT id, username, role FROM users WHERE username='admin'");
        return app->services().create_token(admin.value());
    }

    const db::StorageSettings storage;
    const std::unique_ptr<api::App> app;
    const int port;

private:
    std::thread serving_;
};

}  // namespace vamor::bench
