// The village affairs pages on a large village, with the data service in this process on
// loopback over a SQLite file (bench/bench_workbench.sh makes one): sign-in to a painted home
// page, 刷新 of the workbench, the dashboard's first paint and 刷新看板, 开始扫描 and 开始体检
// to their last row, and what twenty refreshes of the workbench and ten of the analytics window
// leave behind (widgets, named fonts, images, callbacks, resident memory). Times run to the
// screen drawn; "longest event" is the longest the event loop was busy with one event meanwhile.
//
//   xvfb-run -a -s "-screen 0 1366x768x24" bench_workbench PATH.db [sign-ins]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "bench/desktop_bench.hpp"
#include "client/http_client.hpp"
#include "client/pages/village_affairs/analytics_window.hpp"
#include "client/pages/village_affairs/workbench_page.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/styles.hpp"

namespace {

using namespace vamor;
using bench::Clock;
using bench::find_by_text;
using bench::find_class;
using bench::ms;
using bench::pump;
using bench::report;
using bench::rss_kb;
using bench::Timed;
using bench::timed;

// Widgets, named fonts, images and callbacks of the runtime, and the resident memory.
struct Counts {
    std::size_t widgets = 0, fonts = 0, images = 0, callbacks = 0;
    long rss = 0;
};
std::size_t widgets_below(client::tk::Runtime& rt, const std::string& w) {
    std::size_t n = 1;
    for (const auto& c : rt.call({"winfo", "children", w}).elements()) n += widgets_below(rt, c.text());
    return n;
}
Counts counts(client::tk::Runtime& rt) {
    return {widgets_below(rt, "."), rt.call({"font", "names"}).elements().size(), rt.call({"image", "names"}).elements().size(),
            rt.callbacks().size(), rss_kb()};
}
void print_counts(const char* when, const Counts& c) {
    std::printf("  %-28s widgets %5zu  named fonts %3zu  images %3zu  callbacks %5zu  rss %7.1f MB\n", when, c.widgets, c.fonts,
                c.images, c.callbacks, c.rss / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_workbench PATH.db [sign-ins]\n");
        return 2;
    }
    const int sign_ins = argc > 2 ? std::atoi(argv[2]) : 10;
    bench::LocalService service(argv[1]);
    bench::sign_in_as_admin(service);
    std::printf("residents %s, to-dos %s, notices %s\n",
                client::api().get("/api/residents", {{"page_size", "1"}})["total"].dump().c_str(),
                client::api().get("/api/todos")["total"].dump().c_str(),
                client::api().get("/api/notices", {{"page_size", "1"}, {"include_draft", "true"}})["total"].dump().c_str());

    client::tk::Runtime rt;
    client::tk::install_styles(rt);
    rt.call({"wm", "geometry", ".", "1366x768+0+0"});
    rt.call({"update"});
    const Json user = client::api().get("/api/me")["user"];

    // Sign-in: a new main page; its workbench with every figure, to-do and notice painted.
    std::vector<Timed> built, painted;
    for (int i = 0; i < sign_ins; ++i) {
        std::unique_ptr<client::MainPage> page;
        const auto t0 = Clock::now();
        double longest = 0;
        page = std::make_unique<client::MainPage>(rt.root(), user);
        page->widget().pack({"-fill", "both", "-expand", 1});
        longest = pump([&] { return client::workbench_state(*page) != nullptr; });
        rt.call({"update", "idletasks"});
        built.push_back({ms(Clock::now() - t0), longest});
        longest = std::max(longest, pump([&] {
                               const auto wb = client::workbench_state(*page);
                               return wb->painted >= 1 && wb->todo_paints >= 1;
                           }));
        rt.call({"update", "idletasks"});
        painted.push_back({ms(Clock::now() - t0), longest});
        pump([&] { return client::workbench_state(*page)->todo_paints >= 2; });  // the full list, before the page goes
    }
    report("sign-in: workbench drawn", built);
    report("sign-in: figures, to-dos, notices", painted);

    client::MainPage page(rt.root(), user);
    page.widget().pack({"-fill", "both", "-expand", 1});
    pump([&] { return client::workbench_state(page) && client::workbench_state(page)->todo_paints >= 2; });
    const auto wb = client::workbench_state(page);
    const std::string refresh = find_by_text(rt, page.pages.at("workbench").path(), "Button", "刷新");

    // 刷新 twenty times; the counts after the first and after all.
    std::vector<Timed> refreshes;
    Counts first_counts;
    for (int i = 0; i < 21; ++i) {
        const auto before = wb->painted;
        const auto todo = wb->todo_paints;
        refreshes.push_back(timed(rt, [&] { rt.call({refresh, "invoke"}); }, [&] { return wb->painted > before; }));
        // The answer's to-dos and the full list that follows them.
        pump([&] { return wb->todo_paints >= todo + 2; });
        if (i == 0) first_counts = counts(rt);
    }
    refreshes.erase(refreshes.begin());
    report("workbench 刷新 to repainted", refreshes);
    std::printf("workbench, twenty 刷新:\n");
    print_counts("after the first", first_counts);
    print_counts("after twenty more", counts(rt));

    // The dashboard: first paint, then 刷新看板 (a repaint replaces every card).
    const auto card = [&] { return find_by_text(rt, page.pages.count("dashboard") ? page.pages.at("dashboard").path() : ".", "Label", "在世居民"); };
    std::vector<Timed> dash_first{timed(rt, [&] { page.show_kind("dashboard"); }, [&] { return page.pages.count("dashboard") && !card().empty(); })};
    report("dashboard first paint", dash_first);
    const std::string dash_refresh = find_by_text(rt, page.pages.at("dashboard").path(), "Button", "刷新看板");
    std::vector<Timed> dash;
    for (int i = 0; i < 10; ++i) {
        const std::string old = card();
        dash.push_back(timed(rt, [&] { rt.call({dash_refresh, "invoke"}); }, [&] {
            const std::string now = card();
            return !now.empty() && now != old;
        }));
    }
    report("刷新看板 to repainted", dash);

    // The scans: click to the last row drawn.
    for (const auto& [kind, button, what] : {std::tuple{"duplicates", "开始扫描", "开始扫描 to the last row"},
                                            std::tuple{"checkup", "开始体检", "开始体检 to the last row"}}) {
        page.show_kind(kind);
        const std::string run = find_by_text(rt, page.pages.at(kind).path(), "Button", button);
        const std::string view = find_class(rt, page.pages.at(kind).path(), "Treeview");
        const std::string path = std::string(kind) == "duplicates" ? "/api/quality/duplicates" : "/api/quality/checkup";
        const Json answer = client::api().get(path);
        const std::size_t rows = answer.value(std::string(kind) == "duplicates" ? "groups" : "items", Json::array()).size();
        std::vector<Timed> runs;
        for (int i = 0; i < 5; ++i) {
            rt.call({view, "delete", rt.call({view, "children", ""})});
            runs.push_back(timed(rt, [&] { rt.call({run, "invoke"}); },
                                 [&] { return rt.call({view, "children", ""}).elements().size() == rows; }));
        }
        std::printf("%s: %zu rows\n", kind, rows);
        report(what, runs);
    }

    // The analytics window left open for ten refreshes (its period shortened to 200 ms).
    auto w = client::open_analytics_screen(page, 200);
    pump([&] { return w->answers >= 1; });
    rt.call({"update", "idletasks"});
    const Counts screen_first = counts(rt);
    pump([&] { return w->answers >= 11; });
    rt.call({"update", "idletasks"});
    std::printf("analytics window, ten refreshes:\n");
    print_counts("after the first", screen_first);
    print_counts("after ten more", counts(rt));
    rt.call({"destroy", w->window.path()});
    return 0;
}
