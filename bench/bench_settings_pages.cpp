// The settings pages of the administration menu and the update check on a large village, with the
// data service in this process on loopback over a SQLite file and a publisher on loopback (an
// httplib server in this process: its manifest names a newer release whose Linux package, of
// VAMOR_BENCH_PACKAGE_MB megabytes, default 200, is made as it is sent). Figures:
//   - 村名设置 from the click to its fields filled from /api/org and drawn, 界面风格 and 更新记录
//     from the click to the page built and drawn (first three note cards);
//   - 查看更多 to all 91 older cards added, with the longest event meanwhile;
//   - 检查更新 to the dialog of the newer release drawn (the data service asked first, then the
//     manifest);
//   - 下载并安装 to its end (the package streamed to the cache folder and hashed, then refused:
//     no publisher key is set, so nothing is started), with the resident memory before, at its
//     highest and after, the longest event and how often the progress line changed.
//
//   XDG_CACHE_HOME=DIR xvfb-run -a -s "-screen 0 1366x768x24" bench_settings_pages PATH.db [runs]
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/desktop_bench.hpp"
#include "client/app/main_page_hooks.hpp"
#include "client/http_client.hpp"
#include "client/pages/admin/update_pages.hpp"
#include "client/shell/main_page.hpp"
#include "client/themes.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/styles.hpp"
#include "platform/heap.hpp"
#include "platform/atomic_file.hpp"

namespace {

using namespace vamor;
using bench::Clock;
using bench::ms;
using bench::Run;
using bench::run_until;
using bench::Timed;

constexpr double kPageGoal = 300, kCheckGoal = 1000, kEventGoal = 50, kMemoryGoalMb = 16;

// The publisher: the manifest and a package of `size` bytes made as it is sent, 64 KiB at a time.
class Publisher {
public:
    explicit Publisher(std::uint64_t size) : size_(size) {
        server_.Get("/portal/vamor.version.json", [this](const httplib::Request&, httplib::Response& res) {
            const Json deb{{"id", "linux_deb"}, {"name", "Linux 安装包"}, {"url", url("/portal/vamor_1.5.88_amd64.deb")}};
            res.set_content(Json{{"versionName", "1.5.88"}, {"updatedAt", "2026-11-02 10:00"}, {"message", "修复若干问题"},
                                 {"items", Json::array({deb})}}
                                .dump(),
                            "application/json");
        });
        server_.Get("/portal/vamor_1.5.88_amd64.deb", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(size_, "application/vnd.debian.binary-package",
                                     [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         static const std::string chunk(64 * 1024, '\x5a');
                                         (void)offset;
                                         return sink.write(chunk.data(), std::min(length, chunk.size()));
                                     });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Publisher() {
        server_.stop();
        thread_.join();
    }
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    std::uint64_t size_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

struct Bench {
    client::tk::Runtime& rt;
    client::MainPage& page;

    std::string path(const std::string& kind) { return page.pages.at(kind).path(); }
    // The page is built again at its next click, as at the first one.
    void drop(const std::string& kind) {
        if (const auto it = page.pages.find(kind); it != page.pages.end()) {
            it->second.destroy();
            page.pages.erase(it);
        }
    }
    std::string first_entry(const std::string& kind) {
        return page.pages.count(kind) ? bench::find_class(rt, path(kind), "TEntry") : std::string();
    }
    std::string window_titled(const std::string& title) {
        for (const auto& w : bench::toplevels(rt))
            if (rt.call({"wm", "title", w}).text() == title && rt.call({"winfo", "ismapped", w}).text() == "1") return w;
        return {};
    }
};

long settled_rss() {
    bench::idle(1000);
    platform::release_free_heap();
    bench::idle(200);
    return bench::rss_kb();
}

void print_run(const std::string& what, const Run& r, double goal, const std::string& outcome) {
    std::printf("%-34s %8.1f ms", what.c_str(), r.ms);
    if (goal > 0) std::printf(" (goal %.0f ms: %s)", goal, r.ms <= goal ? "met" : "MISSED");
    std::printf("   longest event %5.1f ms (goal %.0f ms: %s)   %s\n", r.longest, kEventGoal,
                r.longest <= kEventGoal ? "met" : "MISSED", outcome.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_settings_pages PATH.db [runs]\n");
        return 2;
    }
    platform::tune_heap_for_long_run();  // as the desktop program's main does
    const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
    const char* mb = std::getenv("VAMOR_BENCH_PACKAGE_MB");
    const std::uint64_t package_mb = mb && std::atoi(mb) > 0 ? static_cast<std::uint64_t>(std::atoi(mb)) : 200;
    bench::LocalService service(argv[1]);
    bench::sign_in_as_admin(service);
    Publisher publisher(package_mb * 1024 * 1024);
    client::api().put("/api/org", Json{{"village_name", "东山村"}, {"village_code", "430521101001"}, {"office_lat", "28.1"},
                                       {"office_lng", "112.9"}, {"village_intro", "东山村位于镇东部，辖12个村民小组。"}});
    // The update settings of this PC: the publisher's manifest, no key (a package is never started).
    std::filesystem::create_directories(client::settings_path().parent_path());
    platform::write_file_atomic(client::settings_path(),
                                Json{{"update", {{"manifest_url", publisher.url("/portal/vamor.version.json")},
                                                 {"portal_page", publisher.url("/portal/index.html")}}}}
                                    .dump());
    std::printf("residents %s, package %llu MB\n", client::api().get("/api/residents", {{"page_size", "1"}})["total"].dump().c_str(),
                static_cast<unsigned long long>(package_mb));

    client::tk::Runtime rt;
    client::tk::install_styles(rt);
    bench::answer_message_boxes(rt);
    auto page = bench::main_page(rt, "1366x768+0+0");
    client::install_local_hooks(*page);
    // The LAN source is the data service of this bench, asked before the manifest.
    page->hooks.conn_mode = [&service] { return std::make_pair(std::string("remote"), service.base()); };
    page->hooks.lan_ips = [] { return std::vector<std::string>{}; };
    page->hooks.exit_app = [] { std::printf("  exit asked: a package was started (it must not be)\n"); };
    page->hooks.run_check_async = [] {};  // the start-up check and its question are not what is timed here
    Bench b{rt, *page};

    std::printf("page clicks (goal: drawn within %.0f ms, no event over %.0f ms):\n", kPageGoal, kEventGoal);
    {
        // 村名设置: built at the first click, its fields filled from the service at every click.
        std::vector<Timed> clicks;
        for (int i = 0; i <= runs; ++i) {
            bench::to_workbench(*page);
            if (const std::string e = b.first_entry("village"); !e.empty()) rt.call({e, "delete", 0, "end"});
            clicks.push_back(bench::timed(rt, [&] { page->show_kind("village"); }, [&] {
                const std::string e = b.first_entry("village");
                return !e.empty() && !rt.call({e, "get"}).text().empty();
            }));
        }
        std::printf("  %-10s first click (builds): fields filled %.1f ms, longest event %.1f ms\n", "village", clicks[0].ms,
                    clicks[0].longest);
        clicks.erase(clicks.begin());
        bench::report("village: fields filled", clicks, kPageGoal, kEventGoal);
    }
    for (const std::string kind : {"theme", "update_log"}) {
        // Built at every click (the page is dropped before), as at the first one.
        std::vector<Timed> builds, shows;
        for (int i = 0; i < runs; ++i) {
            bench::to_workbench(*page);
            b.drop(kind);
            builds.push_back(bench::timed(rt, [&] { page->show_kind(kind); }, [] { return true; }));
            bench::to_workbench(*page);
            shows.push_back(bench::timed(rt, [&] { page->show_kind(kind); }, [] { return true; }));
        }
        bench::report(kind + ": built and drawn", builds, kPageGoal, kEventGoal);
        bench::report(kind + ": shown again", shows, kPageGoal, kEventGoal);
    }
    {
        // 查看更多: the 91 older cards, a few per turn of the event loop.
        std::vector<Timed> mores;
        for (int i = 0; i < runs; ++i) {
            bench::to_workbench(*page);
            b.drop("update_log");
            page->show_kind("update_log");
            bench::idle(200);
            const std::string more = bench::find_button(rt, b.path("update_log"), "查看更多历史版本（另有 91 条）");
            // The older cards go into the frame packed right after the button's own.
            std::string button_box = more;
            for (int up = 0; up < 2; ++up) button_box = rt.call({"winfo", "parent", button_box}).text();
            const std::string column = rt.call({"winfo", "parent", button_box}).text();
            const auto kids = rt.call({"winfo", "children", column}).elements();
            std::string older;
            for (std::size_t k = 0; k + 1 < kids.size(); ++k)
                if (kids[k].text() == button_box) older = kids[k + 1].text();
            mores.push_back(bench::timed(rt, [&] { rt.call({more, "invoke"}); }, [&] {
                return !older.empty() && rt.call({"winfo", "children", older}).elements().size() >= 91;
            }));
        }
        bench::report("查看更多: 91 cards added", mores, 0, kEventGoal);
    }

    std::printf("检查更新 (goal: the dialog within %.0f ms):\n", kCheckGoal);
    {
        std::vector<Timed> checks;
        for (int i = 0; i < runs; ++i) {
            bench::to_workbench(*page);
            std::string dialog;
            const auto limit = Clock::now() + std::chrono::seconds(20);
            const auto before = bench::toplevels(rt);
            checks.push_back(bench::timed(rt, [&] { page->hooks.check_for_updates(false); }, [&] {
                dialog = bench::new_window(rt, before);
                return !dialog.empty() || Clock::now() > limit;
            }));
            if (!dialog.empty() && rt.call({"wm", "title", dialog}).text() != "发现新版本") {
                std::printf("  another window: %s\n", rt.call({"wm", "title", dialog}).text().c_str());
                bench::close_window(rt, dialog);
                dialog.clear();
            }
            if (dialog.empty()) std::printf("  no dialog: %s\n", bench::answered_boxes(rt).empty() ? "-" : "a box instead");
            else if (i + 1 < runs) bench::close_window(rt, dialog);
        }
        bench::report("检查更新: dialog drawn", checks, kCheckGoal, kEventGoal);
    }

    std::printf("下载并安装 of a %llu MB package (goal: memory +%.0f MB at most, no event over %.0f ms, progress at most 10/s):\n",
                static_cast<unsigned long long>(package_mb), kMemoryGoalMb, kEventGoal);
    for (int i = 0; i < std::max(1, std::min(runs, 3)); ++i) {
        std::string dialog = b.window_titled("发现新版本");
        if (dialog.empty()) {
            page->hooks.check_for_updates(false);
            bench::pump([&] { return !(dialog = b.window_titled("发现新版本")).empty(); });
        }
        const std::string go = bench::find_button(rt, dialog, "下载并安装（会关闭本程序）");
        if (go.empty()) return std::printf("no download button\n"), 1;
        bench::answered_boxes(rt);
        const long before = settled_rss();
        std::string shown, progress_line;
        int changes = 0;
        const Run r = run_until(rt, [&] { rt.call({go, "invoke"}); }, [&] {
            if (progress_line.empty()) {
                if (const std::string w = b.window_titled("正在下载更新"); !w.empty()) progress_line = bench::all_of_class(rt, w, "Label").back();
            } else if (rt.call({"winfo", "exists", progress_line}).text() == "1") {
                const std::string now = rt.call({progress_line, "cget", "-text"}).text();
                if (now != shown) shown = now, ++changes;
            }
            // The question is answered at once; the outcome is the box after it.
            for (const auto& box : rt.call({"set", "::bench_boxes"}).elements())
                if (box.text().rfind("下载并安装|", 0) != 0) return true;
            return false;
        });
        std::string outcome;
        for (const auto& box : bench::answered_boxes(rt))
            if (box.rfind("下载并安装|", 0) != 0) outcome = box.substr(0, box.find('\n'));
        const long after = settled_rss();
        print_run("下载并安装", r, 0, outcome);
        const double seconds = r.ms / 1000.0, grew = (r.rss_peak - before) / 1024.0;
        std::printf("  %-32s %.0f MB/s; progress line changed %d times (%.1f/s); rss before %.1f MB, highest %.1f MB "
                    "(%+.1f MB; goal +%.0f MB: %s), after %.1f MB (%+.1f MB)\n",
                    "", static_cast<double>(package_mb) / seconds, changes, changes / seconds, before / 1024.0,
                    r.rss_peak / 1024.0, grew, kMemoryGoalMb, grew <= kMemoryGoalMb ? "met" : "MISSED", after / 1024.0,
                    (after - before) / 1024.0);
    }
    return 0;
}
