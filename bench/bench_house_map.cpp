// The house map on a large village: from the click to the window drawn and answering, to every
// house in its list, and from the pause after typing to the filter's rows in the list; the longest
// time the event loop was busy with one event throughout; and the process's memory after twenty
// more rounds of opening, filtering and closing. The data service runs in this process on
// loopback over a SQLite file (make one with vamor-gen-data); every tenth house gets a mark
// first, and tiles (JPEG, as the satellite services send them) come from a local tile server.
//
//   xvfb-run -a -s "-screen 0 1366x768x24" bench_house_map PATH.db [rounds]
#include <stb/stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "bench/desktop_bench.hpp"
#include "client/http_client.hpp"
#include "client/pages/households_residents/house_map_window.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/styles.hpp"
#include "platform/heap.hpp"

namespace {

using namespace vamor;
using bench::Clock;
using bench::median;
using bench::ms;

double longest_event = 0;  // over the whole run

// bench::pump, keeping the longest event of the whole run.
double pump(const std::function<bool()>& done) {
    const double longest = bench::pump(done);
    longest_event = std::max(longest_event, longest);
    return longest;
}

void idle(int ms_) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms_);
    pump([&] { return Clock::now() >= until; });
}

// Resident memory of this process in MB, after the heap has given its free pages back.
double rss_mb() {
    platform::release_free_heap();
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) / 1024.0;
    return 0;
}

// A 256×256 JPEG tile of noise, about the size and cost to decode of a satellite tile.
std::string jpeg_tile() {
    std::mt19937 rnd(7);
    std::vector<unsigned char> pixels(256 * 256 * 3);
    for (auto& p : pixels) p = static_cast<unsigned char>(60 + rnd() % 90);
    std::string jpg;
    stbi_write_jpg_to_func([](void* c, void* d, int n) { static_cast<std::string*>(c)->append(static_cast<char*>(d), n); },
                           &jpg, 256, 256, 3, pixels.data(), 85);
    return jpg;
}

struct Opened {
    std::shared_ptr<client::HouseMap> map;
    double open_ms = 0;                            // the click's own work
    double usable_ms = 0, usable_longest = 0;      // click -> window drawn and answering
    double listed_ms = 0, listed_longest = 0;      // click -> every house in the list
    double fill_ms = 0;                            // full list arrived -> every house in the list
    double marked_at_ms = 0, full_at_ms = 0;       // click -> the marked houses / the full list received
};

Opened open(client::MainPage& page, const std::vector<client::TileLayer>& layers, const std::filesystem::path& cache) {
    client::tk::Runtime& rt = page.rt();
    Opened o;
    const auto t0 = Clock::now();
    o.map = client::open_house_map(page, layers, cache);  // what the toolbar's button runs
    o.open_ms = ms(Clock::now() - t0);
    longest_event = std::max(longest_event, o.open_ms);  // the click is an event too
    const std::string w = o.map->window.path();
    o.usable_longest = pump([&] { return rt.call({"winfo", "viewable", w}).text() == "1"; });
    rt.call({"update", "idletasks"});  // drawn
    o.usable_ms = ms(Clock::now() - t0);
    Clock::time_point marked, arrived;
    o.listed_longest = pump([&] {
        if (o.map->loads_done >= 1 && marked == Clock::time_point()) marked = Clock::now();
        if (o.map->loads_done >= 2 && arrived == Clock::time_point()) arrived = Clock::now();
        return o.map->loads_done >= 2 && o.map->listed();
    });
    rt.call({"update", "idletasks"});
    o.listed_ms = ms(Clock::now() - t0);
    o.fill_ms = ms(Clock::now() - arrived);
    o.marked_at_ms = ms(marked - t0);
    o.full_at_ms = ms(arrived - t0);
    return o;
}

struct Filtered {
    double ms = 0, longest = 0;
    std::size_t rows = 0;
    std::string status;
};

// The filter as the end of a typing pause runs it, to its rows all in the list.
Filtered filter(client::MainPage& page, const std::shared_ptr<client::HouseMap>& m, const std::string& text) {
    m->filter->set(text);
    const auto t0 = Clock::now();
    client::house_map_filter(page, m);
    Filtered f;
    const double pause_ended = ms(Clock::now() - t0);  // the end of the pause is an event too
    longest_event = std::max(longest_event, pause_ended);
    f.longest = std::max(pause_ended, pump([&] { return m->listed(); }));
    page.rt().call({"update", "idletasks"});
    f.ms = ms(Clock::now() - t0);
    f.rows = m->list->items().size();
    f.status = m->status.cget("-text");
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_house_map PATH.db [rounds]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    platform::tune_heap_for_long_run();  // as the desktop program's main does
    bench::LocalService service(argv[1]);
    {
        db::Block conn(db::connect(service.storage));
        conn->execute("UPDATE houses SET lat=30.55+(id%97)*0.0005, lng=104.04+(id%89)*0.0006 WHERE id%10=0", {});
        std::printf("houses in the database: %s, marked: %s\n", conn->fetch_value("SELECT COUNT(*) FROM houses", {}).dump().c_str(),
                    conn->fetch_value("SELECT COUNT(*) FROM houses WHERE lat IS NOT NULL", {}).dump().c_str());
    }
    bench::sign_in_as_admin(service);
    // What the window waits for: the service's two answers, each on its own (the first read also
    // stores every house's doorplate).
    for (const bool marked_only : {true, false}) {
        std::vector<double> took;
        for (int i = 0; i < 6; ++i) {
            const auto t = Clock::now();
            client::api().get("/api/houses/map", marked_only ? client::Params{{"marked_only", "1"}} : client::Params{});
            took.push_back(ms(Clock::now() - t));
        }
        std::printf("GET /api/houses/map%s: first %.1f ms, then median %.1f ms\n", marked_only ? "?marked_only=1" : "", took[0],
                    median(std::vector<double>(took.begin() + 1, took.end())));
    }

    httplib::Server tiles;
    const std::string tile = jpeg_tile();
    tiles.Get(R"(/t/\d+/\d+/\d+\.jpg)", [&](const httplib::Request&, httplib::Response& res) { res.set_content(tile, "image/jpeg"); });
    const int tile_port = tiles.bind_to_any_port("127.0.0.1");
    std::thread tile_thread([&] { tiles.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(tile_port) + "/t/{z}/{x}/{y}.jpg";
    const std::vector<client::TileLayer> layers{{"autonavi", "高德卫星（快）", base, 18, true}};
    const auto cache = std::filesystem::temp_directory_path() / ("vamor_bench_tiles_" + std::to_string(::getpid())) / "map_tiles.db";

    int rc = 0;
    {
        client::tk::Runtime rt;
        client::tk::install_styles(rt);
        const auto main = bench::main_page(rt, "1366x768+0+0");
        client::MainPage& page = *main;
        idle(1000);  // nothing left over from the start
        longest_event = 0;
        std::printf("load average: %s", [] {
            std::ifstream in("/proc/loadavg");
            std::string l;
            std::getline(in, l);
            return l + "\n";
        }().c_str());

        const Opened first = open(page, layers, cache);
        std::printf("first opening:  window built %.1f ms, usable %.1f ms (longest event %.1f ms); every house in the list %.1f ms after "
                    "the click, %.1f ms after the full list arrived (longest event %.1f ms)\n",
                    first.open_ms, first.usable_ms, first.usable_longest, first.listed_ms, first.fill_ms, first.listed_longest);
        const std::size_t first_rows = first.map->list->items().size();
        std::printf("                marked houses received after %.1f ms, the full list after %.1f ms; %zu rows, status: %s\n",
                    first.marked_at_ms, first.full_at_ms, first_rows, first.map->status.cget("-text").c_str());
        pump([&] { return first.map->map->view_complete(); });
        std::printf("                tiles drawn %d (fetched %d, from the cache %d)\n", first.map->map->tiles_drawn(),
                    first.map->map->tiles_fetched(), first.map->map->tiles_from_cache());
        for (const std::string text : {"12组", "王", "3组1", "9组98", "12组王", ""}) {
            const Filtered f = filter(page, first.map, text);
            std::printf("filter %-10s %7.1f ms to its rows in the list (longest event %.1f ms): %zu rows, %s\n",
                        ("\"" + text + "\"").c_str(), f.ms, f.longest, f.rows, f.status.c_str());
        }
        rt.call({"destroy", first.map->window.path()});
        idle(2000);  // the workers of the closed windows end, their answers dropped

        const double after_first = rss_mb();
        std::vector<double> usable, listed, full_at, closed, longest;
        std::vector<std::weak_ptr<client::HouseMap>> closed_maps;
        for (int i = 0; i < rounds; ++i) {
            const Opened o = open(page, layers, cache);
            closed_maps.push_back(o.map);
            usable.push_back(o.usable_ms);
            listed.push_back(o.listed_ms);
            full_at.push_back(o.full_at_ms);
            longest.push_back(std::max({o.open_ms, o.usable_longest, o.listed_longest}));
            filter(page, o.map, i % 2 ? "12组" : "3组1");
            filter(page, o.map, "");
            const auto closing = Clock::now();
            rt.call({"destroy", o.map->window.path()});
            closed.push_back(ms(Clock::now() - closing));
            idle(100);
        }
        idle(2000);  // the workers of the closed windows end, their answers dropped
        const double after_rounds = rss_mb();
        const auto alive = std::count_if(closed_maps.begin(), closed_maps.end(), [](const auto& w) { return !w.expired(); });
        const auto max_of = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
        std::printf("%d more openings: window usable median %.1f ms, max %.1f ms; full list received median %.1f ms; every house "
                    "listed median %.1f ms, max %.1f ms; longest event while opening median %.1f ms, max %.1f ms\n",
                    rounds, median(usable), max_of(usable), median(full_at), median(listed), max_of(listed), median(longest),
                    max_of(longest));
        std::printf("closing the window: median %.1f ms, max %.1f ms\n", median(closed), max_of(closed));
        std::printf("memory: %.1f MB after the first opening, %.1f MB after %d more (%+.1f MB); photos left: %zu; closed windows still held: %ld\n",
                    after_first, after_rounds, rounds, after_rounds - after_first, rt.call({"image", "names"}).elements().size(),
                    static_cast<long>(alive));
        std::printf("longest Tk event throughout: %.1f ms\n", longest_event);
        if (first_rows == 0) rc = 1;
    }
    tiles.stop();
    tile_thread.join();
    std::filesystem::remove_all(cache.parent_path());
    return rc;
}
