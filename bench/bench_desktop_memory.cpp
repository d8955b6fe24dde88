// The desktop's memory over a working session: the real client window with its data service in
// this process and its extensions installed (the offline resident cache among them), as the
// desktop program runs; signed in through the login page, the first sync of the offline cache
// awaited (and timed), then a clerk's round for the given minutes while the cache keeps syncing:
// every list page, paging through residents and households, searches, the record forms and
// pickers opened and closed, the organisation pages and their dialogs. Prints the resident memory (anonymous and file-backed), its peak,
// the thread count and the heap in use and free every 30 s, after sign-in, after the first sync
// and at the end.
//
//   VAMOR_SQLITE_PATH=… VAMOR_ADMIN_PASSWORD=… xvfb-run -a -s "-screen 0 1366x768x24" bench_desktop_memory [minutes] [residents]
// bench/bench_desktop_memory.sh makes the village and sets the environment.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "api/host/local_server.hpp"
#include "bench/desktop_bench.hpp"
#include "client/app/app_window.hpp"
#include "client/app/login_page.hpp"
#include "client/app/startup.hpp"
#include "client/dialogs.hpp"
#include "client/list_page/list_page.hpp"
#include "client/list_page/list_page_rows.hpp"
#include "client/offline/offline_search.hpp"
#include "client/pages/households_residents/household_form.hpp"
#include "client/pages/households_residents/resident_form.hpp"
#include "client/pages/households_residents/special_pickers.hpp"
#include "client/shell/main_page.hpp"
#include "client/shell/page_catalogue.hpp"
#include "client/themes.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/styles.hpp"
#include "platform/heap.hpp"

namespace {

using namespace vamor;
using Clock = std::chrono::steady_clock;

struct Memory {
    long rss_kb = 0, rss_anon_kb = 0, rss_file_kb = 0, peak_rss_kb = 0;
    int threads = 0;
};

// This process's figures from /proc/self/status.
Memory process_memory() {
    Memory m;
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        const long value = std::atol(line.c_str() + colon + 1);
        if (key == "VmRSS") m.rss_kb = value;
        else if (key == "RssAnon") m.rss_anon_kb = value;
        else if (key == "RssFile") m.rss_file_kb = value;
        else if (key == "VmHWM") m.peak_rss_kb = value;
        else if (key == "Threads") m.threads = static_cast<int>(value);
    }
    return m;
}

struct Session {
    client::tk::Runtime& rt;
    client::App& app;
    Clock::time_point started = Clock::now();
    Clock::time_point next_report = Clock::now();
    double minutes = 11;

    bool over() const { return Clock::now() - started > std::chrono::duration<double>(minutes * 60); }

    void report(const char* when) {
        const auto m = process_memory();
        const double s = std::chrono::duration<double>(Clock::now() - started).count();
        const struct mallinfo2 heap = mallinfo2();
        std::printf("%-6s %6.0f s  rss %6.1f MB (anon %6.1f, file %5.1f)  peak %6.1f MB  threads %d  heap in use %6.1f MB, "
                    "free %6.1f MB\n",
                    when, s, m.rss_kb / 1024.0, m.rss_anon_kb / 1024.0, m.rss_file_kb / 1024.0, m.peak_rss_kb / 1024.0,
                    m.threads, heap.uordblks / 1048576.0, heap.fordblks / 1048576.0);
        std::fflush(stdout);
    }
    // Turns the event loop until `done`, reporting on the way.
    void pump(const std::function<bool()>& done) {
        while (!done()) {
            if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (Clock::now() >= next_report) {
                report("at");
                next_report += std::chrono::seconds(30);
            }
        }
    }
    void idle(int ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        pump([&] { return Clock::now() >= until; });
    }
    // A message box waits for a click nobody makes here: note it and close it.
    void close_message_boxes() {
        const std::string box = ".__tk__messagebox";
        if (rt.call({"winfo", "exists", box}).text() == "1") {
            std::printf("message box: %s\n", rt.call({box + ".msg", "cget", "-text"}).text().c_str());
            rt.call({"uplevel", "#0", rt.call({"wm", "protocol", box, "WM_DELETE_WINDOW"})});
        }
        rt.ui().after(200, [this] { close_message_boxes(); });
    }
    client::MainPage& main() { return *app.main_page(); }
    void wait_loaded(const std::string& kind) {
        const auto& lp = main().list_pages.at(kind);
        pump([&] { return lp.shown_seq == lp.load_seq; });
    }
    void show(const std::string& kind) {
        main().show_kind(kind);
        if (main().list_pages.count(kind)) wait_loaded(kind);
        idle(300);
    }
    void pages(const std::string& kind, int count) {
        for (int i = 0; i < count; ++i) {
            client::list_page_step(main(), kind, +1);
            wait_loaded(kind);
            idle(200);
        }
        client::load_list(main(), kind, std::nullopt, 1);
        wait_loaded(kind);
    }
    void search(const std::string& kind, const std::string& q) {
        client::load_list(main(), kind, q, 1);
        wait_loaded(kind);
        idle(300);
    }
    // Opens the dialog behind button `text` of page `kind` and closes it again; with `table`, the
    // first row of that table of the page is selected first (nothing when it has none).
    void page_dialog(const std::string& kind, const std::string& text, int table = -1) {
        main().show_kind(kind);
        idle(300);
        const std::string p = main().pages.at(kind).path();
        if (table >= 0) {
            const auto views = bench::all_of_class(rt, p, "Treeview");
            const std::string view = static_cast<std::size_t>(table) < views.size() ? views[static_cast<std::size_t>(table)] : "";
            if (bench::rows(rt, view) == 0) return;
            rt.call({view, "selection", "set", rt.call({view, "children", ""}).elements().at(0)});
            idle(300);
        }
        const std::string button = bench::find_by_text(rt, p, "Button", text);
        if (button.empty()) return;
        const auto opened = bench::open_window(rt, button);
        idle(600);
        bench::close_window(rt, opened.window);
        idle(200);
    }
    template <class Open>
    void form(Open open) {
        const client::DialogShell shell = open();
        idle(600);
        shell.close();
        idle(200);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 11;
    const long residents = argc > 2 ? std::atol(argv[2]) : 0;
    const char* password = std::getenv("VAMOR_ADMIN_PASSWORD");
    if (!password || !std::getenv("VAMOR_SQLITE_PATH")) {
        std::fprintf(stderr, "set VAMOR_SQLITE_PATH and VAMOR_ADMIN_PASSWORD (see bench_desktop_memory.sh)\n");
        return 2;
    }
    platform::tune_heap_for_long_run();  // as the desktop program's main does
    client::startup::install_extensions();
    client::apply_chosen_theme();
    int rc = 0;
    {
        client::tk::Runtime rt;
        client::tk::install_styles(rt);
        client::App app(rt);
        Session s{.rt = rt, .app = app, .minutes = minutes};
        s.report("start");
        s.close_message_boxes();
        s.pump([&] { return app.boot_ready() || !app.boot_error().empty(); });
        if (!app.boot_error().empty()) {
            std::fprintf(stderr, "boot failed: %s\n", app.boot_error().c_str());
            return 1;
        }
        app.login_page()->username().set("admin");
        app.login_page()->password().set(password);
        app.login_page()->do_login();
        s.pump([&] { return app.main_page() || app.login_page()->message_label().cget("-text") != ""; });
        if (!app.main_page()) {
            std::fprintf(stderr, "sign-in failed: %s\n", app.login_page()->message_label().cget("-text").c_str());
            return 1;
        }
        s.pump([&] { return app.main_page()->pages.count("workbench") > 0; });
        s.report("signed");
        if (residents > 0) {
            // The first sync pass fills the account's cache with every resident.
            const auto started = Clock::now();
            s.pump([&] {
                const auto cache = client::offline::active_cache();
                return (cache && cache->row_count() >= residents) || Clock::now() - started > std::chrono::minutes(5);
            });
            std::printf("first sync: %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
            s.report("synced");
        }

        int rounds = 0;
        while (!s.over()) {
            for (const std::string& kind : client::LIST_KINDS()) s.show(kind);
            s.show("residents");
            s.pages("residents", 10);
            s.search("residents", "王");
            s.search("residents", "");
            s.show("households");
            s.pages("households", 10);
            client::MainPage& m = s.main();
            s.form([&] { return client::household_form(m).shell; });
            s.form([&] { return client::resident_form(m).shell; });
            s.form([&] { return client::pick_resident_special(m, *client::find_tab_def("veterans")).shell; });
            s.form([&] { return client::pick_household_special(m, *client::find_tab_def("dibao_households")).shell; });
            // The organisation pages and their dialogs.
            for (const std::string kind : {"party_members", "committee_members", "stationed_cadres", "finance_team",
                                           "grid_workers", "grids", "disputes"})
                s.show(kind);
            s.page_dialog("party_members", "新增");
            s.page_dialog("party_members", "编辑", 0);
            s.page_dialog("party_members", "加入正式党员", 0);
            s.page_dialog("party_members", "转为…", 1);
            for (const std::string kind : {"committee_members", "stationed_cadres", "finance_team", "grid_workers"}) {
                const client::TabDef* def = client::find_tab_def(kind);
                if (def && !def->add_label.empty()) s.page_dialog(kind, def->add_label);
                s.page_dialog(kind, "编辑", 0);
            }
            s.page_dialog("grids", "新建网格");
            s.page_dialog("grids", "分配网格员", 0);
            s.page_dialog("disputes", "登记");
            s.page_dialog("disputes", "更新状态", 0);
            s.show("assistant_home");
            s.show("workbench");
            ++rounds;
        }
        s.report("end");
        std::printf("rounds: %d\n", rounds);
        if (rounds == 0) rc = 1;
    }
    api::local_server::stop_and_seal();
    return rc;
}
