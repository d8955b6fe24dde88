// Switching to the residents list on a large village: from the tab click to the first 200 rows in
// the table and drawn, with the data service in this process on loopback over a SQLite file
// (make one with vamor-gen-data). Also the longest time the event loop was busy with one event
// while the page filled: the window answers nothing for that long.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" bench_list_page PATH.db [switches]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/desktop_bench.hpp"
#include "client/http_client.hpp"
#include "client/list_page/list_page.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/styles.hpp"

namespace {

using namespace vamor;
using bench::Clock;
using bench::median;
using bench::ms;
using bench::pump;

struct Switch {
    double shown_ms = 0;      // click -> 200 rows in the table and drawn
    double longest_event_ms = 0;
};

Switch switch_to(client::MainPage& page, const std::string& kind) {
    const auto t0 = Clock::now();
    page.show_kind(kind);  // what a click on the tab runs
    const client::ListPage& lp = page.list_pages.at(kind);
    Switch s;
    s.longest_event_ms = pump([&] { return lp.shown_seq == lp.load_seq; });
    page.rt().call({"update", "idletasks"});
    s.shown_ms = ms(Clock::now() - t0);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_list_page PATH.db [switches]\n");
        return 2;
    }
    const int switches = argc > 2 ? std::atoi(argv[2]) : 20;
    bench::LocalService service(argv[1]);

    bench::sign_in_as_admin(service);
    const Json residents = client::api().get("/api/residents", {{"page_size", "1"}});
    std::printf("residents in the database: %s\n", residents["total"].dump().c_str());

    int rc = 0;
    {
        client::tk::Runtime rt;
        client::tk::install_styles(rt);
        const auto main = bench::main_page(rt, "1500x900+0+0");
        client::MainPage& page = *main;

        const Switch first = switch_to(page, "residents");
        std::vector<double> shown, longest;
        for (int i = 0; i < switches; ++i) {
            switch_to(page, "households");
            const Switch s = switch_to(page, "residents");
            shown.push_back(s.shown_ms);
            longest.push_back(s.longest_event_ms);
        }
        const auto& lp = page.list_pages.at("residents");
        std::printf("rows in the residents table: %zu (%s)\n", lp.tree.items().size(), lp.page_label->cget("-text").c_str());
        std::printf("first switch (page built):   %.1f ms to 200 rows drawn, longest event %.1f ms\n", first.shown_ms,
                    first.longest_event_ms);
        std::printf("later switches (%d):         median %.1f ms, max %.1f ms; longest event median %.1f ms, max %.1f ms\n",
                    switches, median(shown), *std::max_element(shown.begin(), shown.end()), median(longest),
                    *std::max_element(longest.begin(), longest.end()));
        if (lp.tree.items().size() < 200) rc = 1;
    }
    return rc;
}
