// 互联网找图 with the real browser host over image sites on 127.0.0.1 (image_search_sites of
// client_settings.json, written by this program into $VAMOR_CONFIG_DIR): from 搜索 until the site's
// page has run its own script in the browser (the first search starts the host; goal 3 s, later
// searches 1 s), the longest Tk event meanwhile (goal 50 ms), the browser host's resident memory
// after the searches (the host alone and with its WebKit processes), and how much the desktop
// process grew. The data service runs in this process on the SQLite file of a generated village.
//
//   xvfb-run -a -s "-screen 0 1366x768x24" bench_image_search PATH.db HOST_PROGRAM [searches]
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/desktop_bench.hpp"
#include "client/pages/assistant_tools/image_search_page.hpp"
#include "client/themes.hpp"
#include "client/tk/styles.hpp"
#include "platform/heap.hpp"

namespace {

using namespace vamor;
using bench::Clock;
using bench::Timed;

// Every address answers with a small page whose script calls back once it runs: the page is shown.
class ImageSites {
public:
    ImageSites() {
        server_.Get("/shown", [this](const httplib::Request&, httplib::Response& res) {
            ++shown_;
            res.set_content("", "text/plain");
        });
        server_.Get(".*", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body><h1>图片</h1><script>fetch('/shown?' + Date.now())</script></body></html>",
                            "text/html; charset=utf-8");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~ImageSites() {
        server_.stop();
        thread_.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int shown() const { return shown_; }

private:
    httplib::Server server_;
    std::atomic<int> shown_{0};
    int port_ = 0;
    std::thread thread_;
};

long status_kb(int pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    return 0;
}

// The resident memory of `pid` and of every process below it (WebKit's web and network processes).
long tree_rss_kb(int pid) {
    long total = status_kb(pid, "VmRSS:");
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (std::atoi(name.c_str()) == pid) continue;
        if (static_cast<int>(status_kb(std::atoi(name.c_str()), "PPid:")) == pid) total += tree_rss_kb(std::atoi(name.c_str()));
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_image_search PATH.db HOST_PROGRAM [searches]\n");
        return 2;
    }
    platform::tune_heap_for_long_run();  // as the desktop program's main does
    const int searches = argc > 3 ? std::max(2, std::atoi(argv[3])) : 20;
    ImageSites sites;
    client::save_settings({{"image_search_sites", {{"baidu", sites.origin()}, {"baidu_graph", sites.origin()}, {"bing", sites.origin()}}}});
    bench::LocalService service(argv[1]);
    bench::sign_in_as_admin(service);

    client::tk::Runtime rt;
    client::tk::install_styles(rt);
    bench::answer_message_boxes(rt);
    auto page = bench::main_page(rt, "1366x768+0+0");
    page->show_kind("image_search");  // an empty keyword: only the note
    bench::idle(300);
    const auto s = client::assistant::image_search_state(*page);
    if (!s) {
        std::fprintf(stderr, "the page was not built\n");
        return 1;
    }
    s->host_program = std::filesystem::absolute(argv[2]);
    const std::string button = bench::find_button(rt, page->pages.at("image_search").path(), "搜索");
    const auto status = [&] { return rt.call({s->status.path(), "cget", "-text"}).text(); };
    platform::release_free_heap();
    const long rss_before = bench::rss_kb();

    std::vector<Timed> first, later;
    long rss_first = 0;
    for (int i = 0; i < searches; ++i) {
        const int shown = sites.shown();
        const std::string want = i == 0 ? "应用内已打开搜图页" : "已刷新搜索结果";
        s->keyword->set("村委会标识 " + std::to_string(i));
        s->engine->set(i % 2 ? "必应图片" : "智能搜图");
        const Timed t = bench::timed(rt, [&] { rt.call({button, "invoke"}); },
                                     [&] { return sites.shown() > shown && status() == want; });
        if (sites.shown() <= shown || status() != want) {
            std::fprintf(stderr, "search %d not shown: status %s\n", i + 1, status().c_str());
            return 1;
        }
        (i == 0 ? first : later).push_back(t);
        if (i == 0) {
            bench::idle(500);
            platform::release_free_heap();
            rss_first = bench::rss_kb();
        }
    }
    bench::idle(500);
    platform::release_free_heap();
    const long rss_after = bench::rss_kb();
    const int host = s->webview ? s->webview->pid() : -1;

    bench::report("first 搜索 (host started)", first, 3000, 50);
    bench::report("later 搜索", later, 1000, 50);
    std::printf("browser host after %d searches: %.1f MB alone, %.1f MB with its WebKit processes\n", searches,
                static_cast<double>(status_kb(host, "VmRSS:")) / 1024, static_cast<double>(tree_rss_kb(host)) / 1024);
    std::printf("desktop resident: %.1f MB before, %.1f MB after the first search, %.1f MB after %d; grew %.1f MB over "
                "the later searches (goal under 10 MB), %.1f MB in all\n",
                static_cast<double>(rss_before) / 1024, static_cast<double>(rss_first) / 1024,
                static_cast<double>(rss_after) / 1024, searches, static_cast<double>(rss_after - rss_first) / 1024,
                static_cast<double>(rss_after - rss_before) / 1024);
    page.reset();
    return 0;
}
