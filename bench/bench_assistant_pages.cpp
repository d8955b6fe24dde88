// The pages 一卡通, 种田补贴助手 and Vamor账本 on a generated village, with the data service in this
// process on loopback over a SQLite file (bench/bench_assistant_pages.sh makes the register). The
// program first fills the books through the service: one-card rows synced from every living
// resident, one farm plot per household imported from a CSV file (every third then split in two),
// and the ledger rows. Then: each page's click to its first rows and to all its rows, with the
// longest single Tk event on the way; 查询 on the farm page for another whole group; Vamor账本 with
// its month cleared; and the resident memory, Tcl commands and images over twenty reloads of the
// one-card and farm pages.
//
//   xvfb-run -a -s "-screen 0 1366x768x24" bench_assistant_pages PATH.db OUT_DIR [runs] [ledger rows]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/storage/db.hpp"
#include "bench/desktop_bench.hpp"
#include "client/http_client.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/styles.hpp"
#include "platform/heap.hpp"

namespace {

using namespace vamor;
using bench::Clock;
using bench::ms;

double seconds_since(Clock::time_point t) { return ms(Clock::now() - t) / 1000; }

// One plot per household (its head, group and the head's ID-card number) as a CSV file; the land
// differs from household to household.
std::size_t write_farm_csv(const db::StorageSettings& storage, const std::filesystem::path& file) {
    const auto households = db::connect(storage)->fetch_all(
        "SELECT h.head_name AS head, g.name AS grp,"
        " (SELECT r.id_card FROM residents r WHERE r.household_id=h.id ORDER BY r.id LIMIT 1) AS card"
        " FROM households h JOIN village_groups g ON g.id=h.group_id ORDER BY h.id");
    std::ofstream out(file, std::ios::binary);
    out << "村,组,户,身份证,耕地数量\r\n";
    std::size_t i = 0;
    for (const auto& h : households) {
        const auto text = [&h](const char* key) { return h.at(key).is_string() ? h.at(key).get<std::string>() : std::string(); };
        out << "新村," << text("grp") << "," << text("head") << "," << text("card") << "," << 1 + static_cast<double>(i % 37) * 0.25
            << "\r\n";
        ++i;
    }
    return i;
}

// Every third plot split in two rows.
std::size_t split_every_third(const db::StorageSettings& storage) {
    const auto plots = db::connect(storage)->fetch_all("SELECT id FROM farm_plots ORDER BY id");
    std::size_t split = 0;
    for (std::size_t i = 0; i < plots.size(); i += 3) {
        client::api().post("/api/farm/plots/" + plots[i].at("id").dump() + "/split", Json::object());
        ++split;
    }
    return split;
}

void add_ledger_rows(int count) {
    for (int i = 0; i < count; ++i) {
        char date[16];
        std::snprintf(date, sizeof date, "%d-%02d-%02d", 2022 + i % 5, i % 12 + 1, i % 28 + 1);
        client::api().post("/api/portal/ledger/records", Json{{"type", i % 3 ? "expense" : "income"},
                                                              {"record_date", date},
                                                              {"amount", 100 + i % 900},
                                                              {"note", "账目" + std::to_string(i)}});
    }
}

// The table of page `kind` (empty before it is built).
std::string view_of(client::tk::Runtime& rt, client::MainPage& page, const std::string& kind) {
    const auto it = page.pages.find(kind);
    return it == page.pages.end() ? std::string() : bench::find_class(rt, it->second.path(), "Treeview");
}

// The widgets below `under`, all levels.
std::size_t widgets_below(client::tk::Runtime& rt, const std::string& under) {
    std::size_t n = 0;
    for (const auto& c : rt.call({"winfo", "children", under}).elements()) n += 1 + widgets_below(rt, c.text());
    return n;
}

struct Footprint {
    long rss_kb = 0;
    std::size_t commands = 0, images = 0, widgets = 0;
};
Footprint footprint(client::tk::Runtime& rt) {
    platform::release_free_heap();
    return {bench::rss_kb(), rt.call({"info", "commands"}).elements().size(), rt.call({"image", "names"}).elements().size(),
            widgets_below(rt, ".")};
}

// Twenty reloads of `kind` through its 查询 button; memory and Tcl objects after the first and after all.
void reloads(client::tk::Runtime& rt, client::MainPage& page, const std::string& kind, const std::string& label) {
    const std::string query = bench::find_button(rt, page.pages.at(kind).path(), "查询");
    const auto view = [&] { return view_of(rt, page, kind); };
    const auto reload = [&] {
        bench::clear_rows(rt, view());
        return bench::timed_fill(rt, [&] { rt.call({query, "invoke"}); }, view);
    };
    std::vector<bench::Fill> fills{reload()};
    const Footprint first = footprint(rt);
    for (int i = 1; i < 20; ++i) fills.push_back(reload());
    const Footprint last = footprint(rt);
    bench::report_fills(label + " 查询 (20 reloads)", fills, 0, 50);
    std::printf("%s memory: after the first reload %.1f MB, after twenty %.1f MB (%+.1f MB)  goal within 5 MB: %s;"
                " Tcl commands %zu -> %zu, images %zu -> %zu, widgets %zu -> %zu\n",
                label.c_str(), first.rss_kb / 1024.0, last.rss_kb / 1024.0, (last.rss_kb - first.rss_kb) / 1024.0,
                std::labs(last.rss_kb - first.rss_kb) <= 5 * 1024 ? "met" : "MISSED", first.commands, last.commands, first.images,
                last.images, first.widgets, last.widgets);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_assistant_pages PATH.db OUT_DIR [runs] [ledger rows]\n");
        return 2;
    }
    platform::tune_heap_for_long_run();  // as the desktop program's main does
    const std::filesystem::path out_dir = argv[2];
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    const int ledger_rows = argc > 4 ? std::atoi(argv[4]) : 5000;
    bench::LocalService service(argv[1]);
    bench::sign_in_as_admin(service);
    const Json me = client::api().get("/api/me")["user"];
    client::api().set_portal_unlock(service.app->services().create_portal_unlock_token(me));

    auto t = Clock::now();
    const Json synced = client::api().post("/api/head-cards/sync-from-residents", Json::object(), 300);
    std::printf("residents %s; one-card sync: %s created in %.1f s\n",
                client::api().get("/api/residents", {{"page_size", "1"}})["total"].dump().c_str(), synced.value("created", Json(0)).dump().c_str(),
                seconds_since(t));
    t = Clock::now();
    const std::size_t plots = write_farm_csv(service.storage, out_dir / "plots.csv");
    const Json imported = client::api().post_file("/api/farm/import", out_dir / "plots.csv");
    std::printf("farm import of %zu plots in %.1f s: %s\n", plots, seconds_since(t), imported.dump().substr(0, 120).c_str());
    t = Clock::now();
    const std::size_t split = split_every_third(service.storage);
    std::printf("%zu plots split in two in %.1f s; %s plots, %s farm rows\n", split, seconds_since(t),
                db::connect(service.storage)->fetch_one("SELECT COUNT(*) AS n FROM farm_plots").value().at("n").dump().c_str(),
                db::connect(service.storage)->fetch_one("SELECT COUNT(*) AS n FROM farm_plantings").value().at("n").dump().c_str());
    t = Clock::now();
    add_ledger_rows(ledger_rows);
    std::printf("%d ledger rows stored in %.1f s\n", ledger_rows, seconds_since(t));
    std::fflush(stdout);

    client::tk::Runtime rt;
    client::tk::install_styles(rt);
    bench::answer_message_boxes(rt);
    auto page = bench::main_page(rt, "1366x768+0+0");
    page->hooks.ensure_portal_unlocked = [] { return true; };  // the unlock value is set above
    bench::idle(300);

    // A page click from the workbench: its first rows and all its rows; the first click, which
    // builds the page, on its own line.
    const auto clicks = [&](const std::string& kind, const std::string& label, double first_goal, double all_goal) {
        std::vector<bench::Fill> fills;
        for (int i = 0; i <= runs; ++i) {
            bench::to_workbench(*page);
            bench::clear_rows(rt, view_of(rt, *page, kind));
            fills.push_back(bench::timed_fill(rt, [&] { page->show_kind(kind); }, [&] { return view_of(rt, *page, kind); }));
        }
        const auto lines = [&](const std::string& what, std::size_t from, std::size_t to) {
            std::vector<bench::Timed> first, all;
            for (std::size_t i = from; i < to; ++i) first.push_back({fills[i].first, fills[i].longest}), all.push_back({fills[i].filled, fills[i].longest});
            bench::report(what + ": first rows", first, first_goal, 50);
            bench::report(what + ": all " + std::to_string(fills[to - 1].rows) + " rows", all, all_goal, 50);
        };
        lines(label + " first click (page built)", 0, 1);
        lines(label + " click", 1, fills.size());
    };

    clicks("head_card", "一卡通", 300, 600);
    const std::string cards = page->pages.at("head_card").path();
    std::printf("一卡通 count line and status buttons: %s, %zu buttons\n",
                bench::find_class(rt, cards, "Label").empty() ? "none" : "shown", bench::all_of_class(rt, cards, "Button").size());

    clicks("farm_subsidy", "种田补贴助手 (first group)", 300, 1000);
    // 查询 for another whole group.
    {
        const std::string farm = page->pages.at("farm_subsidy").path();
        const std::string query = bench::find_button(rt, farm, "查询");
        const auto combos = bench::all_of_class(rt, farm, "TCombobox");
        const std::string group = combos.at(1);
        const auto groups = rt.call({group, "cget", "-values"}).elements();
        std::vector<bench::Fill> fills;
        for (int i = 0; i < runs; ++i) {
            rt.call({group, "set", groups.at(static_cast<std::size_t>(i + 1) % groups.size()).text()});
            bench::clear_rows(rt, view_of(rt, *page, "farm_subsidy"));
            fills.push_back(bench::timed_fill(rt, [&] { rt.call({query, "invoke"}); }, [&] { return view_of(rt, *page, "farm_subsidy"); }));
        }
        bench::report_fills("种田补贴助手 查询 another group", fills, 300, 50);
    }

    // Vamor账本: the click (this month), then the month cleared and 查询.
    clicks("ledger", "Vamor账本 (this month)", 300, 0);
    {
        const std::string ledger = page->pages.at("ledger").path();
        const std::string month = bench::all_of_class(rt, ledger, "TEntry").at(0);
        const std::string query = bench::find_button(rt, ledger, "查询");
        rt.call({month, "delete", 0, "end"});
        std::vector<bench::Fill> fills;
        for (int i = 0; i < runs; ++i) {
            bench::clear_rows(rt, view_of(rt, *page, "ledger"));
            fills.push_back(bench::timed_fill(rt, [&] { rt.call({query, "invoke"}); }, [&] { return view_of(rt, *page, "ledger"); }));
        }
        bench::report_fills("Vamor账本 month cleared", fills, 300, 50);
    }

    page->show_kind("head_card");
    bench::idle(500);
    reloads(rt, *page, "head_card", "一卡通");
    page->show_kind("farm_subsidy");
    bench::idle(500);
    reloads(rt, *page, "farm_subsidy", "种田补贴助手");
    const auto boxes = bench::answered_boxes(rt);
    if (!boxes.empty()) std::printf("message boxes on the way: %zu, last %s\n", boxes.size(), boxes.back().c_str());
    return 0;
}
