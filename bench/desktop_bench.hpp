// What the desktop benches share: the client signed in to the service of local_service.hpp and its
// main page, the event loop turned until something has happened (with the longest single
// event on the way: the window answers nothing for that long), and their figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/local_service.hpp"
#include "client/http_client.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::bench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Turns the event loop until `done` (at most a minute); gives the longest single event.
inline double pump(const std::function<bool()>& done) {
    double longest = 0;
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while (!done() && Clock::now() < limit) {
        const auto t = Clock::now();
        if (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT))
            longest = std::max(longest, ms(Clock::now() - t));
        else
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return longest;
}

// The client's calls go to `service`, signed in as the administrator.
inline void sign_in_as_admin(const LocalService& service) {
    client::api().set_base(service.base());
    client::api().set_token(service.admin_token());
}

// The main page of the signed-in user in the root window of `geometry` ("1366x768+0+0"), once its
// home page is built and drawn.
inline std::unique_ptr<client::MainPage> main_page(client::tk::Runtime& rt, const std::string& geometry) {
    rt.call({"wm", "geometry", ".", geometry});
    auto page = std::make_unique<client::MainPage>(rt.root(), client::api().get("/api/me")["user"]);
    page->widget().pack({"-fill", "both", "-expand", 1});
    pump([&] { return page->pages.count("workbench") > 0; });
    rt.call({"update"});
    return page;
}

}  // namespace vamor::bench
