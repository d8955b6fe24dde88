// The real data service on a free loopback port over a TestStorage (SQLite file or MariaDB
// database, after VAMOR_TEST_BACKEND), with an admin, a staff and a viewer account and their
// tokens, and small HTTP helpers. Tokens are made by the service itself, so that no test pays for
// bcrypt unless it signs in through /api/login.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "api/app.hpp"
#include "support/test_storage.hpp"

namespace vamor::test {

enum class As { anon, admin, staff, viewer };

inline constexpr const char* kStaffPassword = "Staff#Test1";
inline constexpr const char* kViewerPassword = "Viewer#Test1";

struct HttpReply {
    int status = 0;     // 0 when the request failed to reach the server
    Json json;          // the parsed body; null when it is not JSON
    std::string body;
    httplib::Headers headers;
    std::string header(const char* name) const;
    // json["detail"] as text (empty when it is no text).
    std::string detail() const;
};

// The reply of a request sent with an httplib client (status 0 when it reached no server).
HttpReply reply_of(const httplib::Result& res);

// bcrypt hash of `password`, computed once per process.
const std::string& cached_hash(const std::string& password);

// An App serving on 127.0.0.1 in a background thread; stopped and joined on destruction.
class ServingApp {
public:
    explicit ServingApp(std::unique_ptr<api::App> app);
    ~ServingApp();
    ServingApp(const ServingApp&) = delete;
    ServingApp& operator=(const ServingApp&) = delete;
    api::App& app() { return *app_; }
    int port() const { return port_; }

private:
    std::unique_ptr<api::App> app_;
    int port_ = -1;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

struct ApiOptions {
    std::function<void(api::App&)> extra_routes;  // added after every module, before serving
    web::ServerOptions server{};
};

class ApiServer {
public:
    explicit ApiServer(ApiOptions options = {});

    api::App& app() { return serving_->app(); }
    const api::Services& services() { return serving_->app().services(); }
    const TestStorage& storage() const { return storage_; }
    int port() const { return serving_->port(); }

    std::int64_t user_id(As as) const;
    const std::string& token(As as) const;
    // Adds an account with a cached hash of `password`; gives its id.
    std::int64_t add_user(const std::string& username, const std::string& role, const std::string& password,
                          int status = 1);
    // The user record as current_user gives it (role and flags read now).
    Json user_record(As as);

    // A client of this server, signed in as `as` (no Authorization header for anon).
    std::unique_ptr<httplib::Client> client(As as = As::anon) const;

    HttpReply get(const std::string& path, As as = As::admin) const;
    HttpReply post(const std::string& path, const Json& body, As as = As::admin) const;
    HttpReply put(const std::string& path, const Json& body, As as = As::admin) const;
    HttpReply del(const std::string& path, As as = As::admin) const;
    // Any request with a raw body (may be malformed) and extra headers.
    HttpReply send(const std::string& method, const std::string& path, const std::optional<std::string>& body,
                   As as = As::admin, const httplib::Headers& headers = {}) const;

private:
    TestStorage storage_;
    std::unique_ptr<ServingApp> serving_;
    std::map<As, std::int64_t> ids_;
    std::map<As, std::string> tokens_;
};

// GoogleTest fixture with a fresh service per test.
class ApiTest : public ::testing::Test {
protected:
    ApiServer api;
};

}  // namespace vamor::test
