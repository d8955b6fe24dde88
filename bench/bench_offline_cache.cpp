// The offline resident cache on a large village: the first sync pass into an empty cache while
// the Tk event loop turns (how long the pass takes, and the longest the loop was held by one event
// or went without its 5 ms ticker), then searches answered from the cache once the service is
// stopped, both by the cache alone and through the client's get as the list page calls it.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" bench_offline_cache PATH.db
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/local_service.hpp"
#include "client/http_client.hpp"
#include "client/offline/offline_search.hpp"
#include "client/tk/runtime.hpp"

namespace {

using namespace vamor;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_offline_cache PATH.db\n");
        return 2;
    }
    auto service = std::make_unique<bench::LocalService>(argv[1]);
    client::api().set_base(service->base());
    client::api().set_token(service->admin_token());
    client::offline::install();
    client::offline::sign_in(1, client::api().token());
    client::offline::mark_online();

    client::tk::Runtime rt;
    // A ticker every 5 ms: the widest gap between its ticks is the longest the window would not answer.
    Clock::time_point last_tick = Clock::now();
    double widest_gap = 0, longest_event = 0;
    std::function<void()> tick = [&] {
        widest_gap = std::max(widest_gap, ms(Clock::now() - last_tick));
        last_tick = Clock::now();
        rt.ui().after(5, tick);
    };
    rt.ui().after(5, tick);

    std::atomic<bool> done{false};
    client::offline::SyncResult result;
    const auto t0 = Clock::now();
    std::thread sync([&] {
        result = client::offline::sync_pass(true);
        done = true;
    });
    last_tick = Clock::now();
    while (!done) {
        const auto t = Clock::now();
        if (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) longest_event = std::max(longest_event, ms(Clock::now() - t));
        else std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double sync_s = ms(Clock::now() - t0) / 1000;
    sync.join();
    const auto cache = client::offline::active_cache();
    std::printf("first sync: %.2f s, complete=%s, rows written %zu, rows in cache %lld\n", sync_s,
                result.complete ? "yes" : "no", result.upserted, static_cast<long long>(cache->row_count()));
    std::printf("Tk thread during the sync: longest event %.1f ms, widest gap between 5 ms ticks %.1f ms\n",
                longest_event, widest_gap);

    const auto s0 = Clock::now();
    client::offline::save_now();
    std::printf("saving the protected cache file: %.0f ms\n", ms(Clock::now() - s0));

    service.reset();  // the service is gone from here on
    const std::vector<std::string> searches{"王", "李", "张伟", "1", "4305", "138", "组", "明"};
    std::vector<double> direct, routed;
    for (int round = 0; round < 3; ++round)
        for (const auto& q : searches) {
            const client::Params params{{"q", q}, {"page", "1"}, {"page_size", "200"}, {"online", "true"}, {"life_status", "在世"}};
            auto t = Clock::now();
            cache->answer(client::offline::read_cache_query(params));
            direct.push_back(ms(Clock::now() - t));
            t = Clock::now();
            const Json a = client::api().get("/api/residents", params);
            routed.push_back(ms(Clock::now() - t));
            if (round == 0) std::printf("  q=%s: %s of %s\n", q.c_str(), a["total"].dump().c_str(), a["cache_total"].dump().c_str());
        }
    std::printf("cached search, cache alone: median %.1f ms, worst %.1f ms\n", median(direct),
                *std::max_element(direct.begin(), direct.end()));
    std::printf("cached search through get: median %.1f ms, worst %.1f ms\n", median(routed),
                *std::max_element(routed.begin(), routed.end()));
    const auto t = Clock::now();
    cache->answer(client::offline::read_cache_query({{"page_size", "200"}}));
    std::printf("whole list page 1 from the cache: %.1f ms\n", ms(Clock::now() - t));
    client::offline::sign_in(0, "");
    return 0;
}
