// The browser host as the tests meet it: the fixture query site on 127.0.0.1, and a real
// `vamor --yibao-webview-host` process driven over its control channel.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

#include "common/json.hpp"
#include "support/child_process.hpp"
#include "support/test_storage.hpp"

namespace vamor::test {

// How long the tests wait for the browser host. The sanitizer build starting WebKit takes 5 s on an
// idle machine, and minutes on a loaded 2-core one while the other suites run beside it; every wait
// ends as soon as what it waits for is there, so the limits only decide when a test gives up.
inline constexpr std::chrono::seconds kHostStartLimit{300};  // a host process up and its browser ready
inline constexpr std::chrono::seconds kHostStepLimit{60};    // a page loaded, an event or a status seen

// The pages of tests/fixtures/yibao_site, and /page_reading.js, on an ephemeral loopback port.
class FixtureSite {
public:
    FixtureSite();
    ~FixtureSite();
    std::string url(const std::string& path) const;
    // How many times `path` (e.g. "/site.js") has been served.
    int served(const std::string& path) const;

private:
    httplib::Server server_;
    mutable std::mutex served_mutex_;
    std::map<std::string, int> served_;
    int port_ = 0;
    std::thread thread_;
};

class HostProcess {
public:
    // Starts the host with a fresh token and private data folders; waits until /health says ready.
    explicit HostProcess(std::vector<std::string> extra_args = {});

    int port() const { return port_; }
    const std::string& token() const { return token_; }
    ChildProcess& process() { return *child_; }
    const std::filesystem::path& data_dir() const { return dir_.path(); }

    // Calls with the token; status and parsed body (null when the body is not JSON).
    std::pair<int, Json> get(const std::string& path);
    std::pair<int, Json> post(const std::string& path, const Json& body);
    // Navigates to `page` (with a query parameter v that makes the address new) and waits until the
    // new document is the current one; with `until_ready`, also until the fixture site's script has
    // run on it and said "ready" (the address changes before the page's scripts have run). Events
    // fetched while waiting are kept for the next events_until.
    void open(const std::string& page, bool until_ready = false);
    // Fetches events until `done` holds for the events gathered so far, or `limit` passes.
    std::vector<Json> events_until(const std::function<bool(const std::vector<Json>&)>& done,
                                   std::chrono::milliseconds limit = kHostStepLimit);

private:
    TempDir dir_;
    int port_;
    std::string token_;
    std::unique_ptr<ChildProcess> child_;
    int opened_ = 0;
    std::vector<Json> backlog_;
};

// The browser host window's rectangle on the X screen (x, y, w, h), found by its title; none when
// absent.
std::optional<std::array<int, 4>> host_window_rect();

// The events of `type` among `events`, and whether one has all members of `pattern`.
std::vector<Json> of_type(const std::vector<Json>& events, const std::string& type);
bool has_event(const std::vector<Json>& events, const Json& pattern);

}  // namespace vamor::test
