// The data service application: the HTTP server, its route table and the shared services, put
// together in a fixed order (settings, storage mode, core routes, feature modules).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/services.hpp"
#include "api/web/web_server.hpp"

namespace vamor::api {

class App {
public:
    App(db::StorageSettings storage, std::string env_secret, web::ServerOptions server_options = {});

    // Routes, matched in the order added. Throws std::logic_error once serving has started.
    void get(std::string_view pattern, web::Handler handler) { add("GET", pattern, std::move(handler)); }
    void post(std::string_view pattern, web::Handler handler) { add("POST", pattern, std::move(handler)); }
    void put(std::string_view pattern, web::Handler handler) { add("PUT", pattern, std::move(handler)); }
    void patch(std::string_view pattern, web::Handler handler) { add("PATCH", pattern, std::move(handler)); }
    void del(std::string_view pattern, web::Handler handler) { add("DELETE", pattern, std::move(handler)); }
    void add(std::string method, std::string_view pattern, web::Handler handler);

    // Every route in the order added, with the module slot that added it ("" outside the tables).
    struct RouteEntry {
        std::string method;
        std::string pattern;
        std::string module;
    };
    const std::vector<RouteEntry>& routes() const { return routes_; }
    // Names the module whose routes are added next (the assembly does so for each slot).
    void set_registering_module(std::string_view name) { registering_ = name; }

    const Services& services() const { return services_; }
    const SharedState& shared() const { return services_.shared(); }

    // Serving: bind (false on failure, e.g. the port is taken), or bind a free port (-1 on failure),
    // then listen() until stop() from another thread.
    bool bind(const std::string& host, int port) { return server_.bind(host, port); }
    int bind_any(const std::string& host) { return server_.bind_any(host); }
    bool listen() { return server_.listen(); }
    void stop() { server_.stop(); }
    bool is_running() const { return server_.is_running(); }

private:
    Services services_;
    web::WebServer server_;
    std::vector<RouteEntry> routes_;
    std::string registering_;
};

// One registration entry: adds the routes of one module (or runs one assembly step).
using RegisterFn = void (*)(App&, const Services&);
struct ModuleSlot {
    const char* name;
    RegisterFn fn;  // null: the module is not part of this build yet
};

// The core routes and then the feature modules, in the order they are registered.
std::span<const ModuleSlot> core_route_groups();
std::span<const ModuleSlot> feature_modules();

struct AppOptions {
    std::optional<db::StorageSettings> storage;  // default: from the environment
    web::ServerOptions server;
};

// Assembles the service: the signing secret from VAMOR_JWT_SECRET, the storage settings, the app
// with its core routes, the feature modules, and the secret from app_settings after the second
// module. Throws what a registration (or the settings) throws.
std::unique_ptr<App> assemble_app(const AppOptions& options = {});

}  // namespace vamor::api
