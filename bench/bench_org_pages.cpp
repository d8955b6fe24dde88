// The organisation pages on a large village, with the data service in this process on loopback
// over a SQLite file (bench/bench_org_pages.sh makes the register and its affairs; this program
// adds 10 party branches with 3,000 members, 300 awards and 50 members in each of the four teams
// through the service): for 党建, the four team rosters, 网格管理 and 调解诉求 the tab click to
// the first rows drawn and to the last row in; a segment and a branch click to the roster, a grid
// to its households; every dialog of these pages from its button to its window drawn; and the
// resident memory after opening and closing each dialog a hundred times. "longest event" is the
// longest the event loop was busy with one event meanwhile.
//
//   xvfb-run -a -s "-screen 0 1366x768x24" bench_org_pages PATH.db [runs] [dialog rounds]
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/desktop_bench.hpp"
#include "client/http_client.hpp"
#include "client/pages/village_affairs/team_roster_rules.hpp"
#include "client/shell/main_page.hpp"
#include "client/shell/page_catalogue.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/styles.hpp"
#include "platform/heap.hpp"

namespace {

using namespace vamor;
using bench::Fill;
using bench::Timed;

constexpr double kPageGoal = 300, kDialogGoal = 200, kEventGoal = 50;

// The party organisation and the teams, through the service as the pages would make them.
void add_organisation(const bench::LocalService& service) {
    auto conn = db::connect(service.storage);
    const auto residents = conn->fetch_all("SELECT id, name, id_card FROM residents WHERE life_status='在世' ORDER BY id LIMIT 3500");
    if (residents.size() < 3500) throw std::runtime_error("the village has too few residents");
    std::vector<std::int64_t> branches;
    for (int b = 1; b <= 10; ++b)
        branches.push_back(client::api().post("/api/party-branches", Json{{"name", "第" + std::to_string(b) + "党支部"}, {"sort_order", b}})["id"]
                               .get<std::int64_t>());
    static const char* statuses[] = {"正式党员", "正式党员", "正式党员", "正式党员", "正式党员",
                                     "正式党员", "正式党员", "正式党员", "预备党员", "入党积极分子"};
    for (std::size_t i = 0; i < 3000; ++i)
        client::api().post("/api/party_members", Json{{"resident_id", residents[i].at("id")},
                                                      {"party_branch_id", branches[i % 10]},
                                                      {"party_status", statuses[(i / 10) % 10]},
                                                      {"apply_date", "2015-03-01"},
                                                      {"introducer", "李书记"}});
    for (std::size_t i = 0; i < 300; ++i)
        client::api().post("/api/party-awards", Json{{"name", residents[i * 7].at("name")},
                                                     {"id_card", residents[i * 7].at("id_card")},
                                                     {"party_branch", "第" + std::to_string(i % 10 + 1) + "党支部"},
                                                     {"award_year", 2020 + static_cast<int>(i % 6)},
                                                     {"award_title", "优秀党员"},
                                                     {"award_level", "村级"},
                                                     {"remark", ""}});
    const Json grids = client::api().get("/api/grids", {{"mine", "false"}});
    const Json grid_id = (grids.is_array() ? grids : grids.at("items")).at(0).at("id");
    std::size_t next = 3000;
    for (const std::string team : {"committee", "stationed", "finance", "grid"})
        for (int i = 0; i < 50; ++i)
            client::api().post("/api/committee_members",
                               client::team_add_body(team, residents[next++].at("id").get<std::int64_t>(),
                                                     {{"duty_desc", "分管第" + std::to_string(i % 12 + 1) + "组"}},
                                                     team == "grid" ? grid_id : Json(nullptr)));
}

struct Bench {
    client::tk::Runtime& rt;
    client::MainPage& page;

    std::string page_path(const std::string& kind) {
        return page.pages.count(kind) ? page.pages.at(kind).path() : std::string();
    }
    std::string view(const std::string& kind, std::size_t n) {
        const auto all = bench::all_of_class(rt, page_path(kind), "Treeview");
        return n < all.size() ? all[n] : std::string();
    }
    // The panel that holds table `view` (its bar's buttons are its descendants).
    std::string panel_of(const std::string& view) {
        return rt.call({"winfo", "parent", rt.call({"winfo", "parent", view}).text()}).text();
    }
    std::string button(const std::string& under, const std::string& text) {
        const std::string b = bench::find_button(rt, under, text);
        if (b.empty()) throw std::runtime_error("no button " + text);
        return b;
    }
    void select_first(const std::string& view) {
        bench::pump([&] { return bench::rows(rt, view) > 0; });
        const std::string first = rt.call({view, "children", ""}).elements().at(0).text();
        rt.call({view, "selection", "set", first});
        bench::idle(300);  // what the selection loads
    }
    // Back on the workbench, its answer painted and settled, so that none of its work falls into
    // the next measurement.
    void leave() { bench::to_workbench(page); }

    // The tab click of `kind` to its table `table` filled, `runs` times.
    void tab(const std::string& kind, std::size_t table, int runs) {
        std::vector<Fill> fills;
        for (int i = 0; i < runs; ++i) {
            leave();
            bench::clear_rows(rt, view(kind, table));
            fills.push_back(bench::timed_fill(rt, [&] { page.show_kind(kind); }, [&] { return view(kind, table); }));
        }
        bench::report_fills(kind + " tab", fills, kPageGoal, kEventGoal);
    }
    // `click` to table `v` filled, `runs` times; `before` runs ahead of each (untimed).
    void click(const std::string& what, const std::function<void()>& before, const std::function<void()>& click,
               const std::function<std::string()>& v, int runs) {
        std::vector<Fill> fills;
        for (int i = 0; i < runs; ++i) {
            before();
            bench::idle(300);
            bench::clear_rows(rt, v());
            fills.push_back(bench::timed_fill(rt, click, v));
        }
        bench::report_fills(what, fills, kPageGoal, kEventGoal);
    }

    // Button `button` to its window drawn, then closed; `rounds` times, with the memory.
    void dialog(const std::string& what, const std::function<std::string()>& find_button, int rounds) {
        std::vector<Timed> opened;
        long first_rss = 0;
        platform::release_free_heap();  // as the desktop does now and then
        const long start_rss = bench::rss_kb();
        for (int i = 0; i < rounds; ++i) {
            const auto o = bench::open_window(rt, find_button());
            if (o.window.empty()) {
                std::printf("%s: no window (%s)\n", what.c_str(), bench::answered_boxes(rt).empty() ? "" : "a message box came");
                return;
            }
            opened.push_back(o.timed);
            bench::idle(40);  // the choices it asks for arrive
            bench::close_window(rt, o.window);
            bench::idle(10);
            if (i == 0) {
                platform::release_free_heap();
                first_rss = bench::rss_kb();
            }
        }
        bench::report(what, opened, kDialogGoal);
        platform::release_free_heap();
        const long end_rss = bench::rss_kb();
        std::printf("  %-32s rss before %.1f MB, after the first %.1f MB, after %d: %.1f MB (%+.1f MB; goal within 5 MB: %s)\n", "",
                    start_rss / 1024.0, first_rss / 1024.0, rounds, end_rss / 1024.0, (end_rss - start_rss) / 1024.0,
                    std::abs(end_rss - start_rss) <= 5 * 1024 ? "met" : "MISSED");
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_org_pages PATH.db [runs] [dialog rounds]\n");
        return 2;
    }
    platform::tune_heap_for_long_run();  // as the desktop program's main does
    const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 100;
    bench::LocalService service(argv[1]);
    bench::sign_in_as_admin(service);
    const auto seeding = bench::Clock::now();
    add_organisation(service);
    std::printf("residents %s, party members 3000 in 10 branches, 300 awards, 4 × 50 team members (added in %.1f s)\n",
                client::api().get("/api/residents", {{"page_size", "1"}})["total"].dump().c_str(),
                bench::ms(bench::Clock::now() - seeding) / 1000);

    client::tk::Runtime rt;
    client::tk::install_styles(rt);
    bench::answer_message_boxes(rt);
    auto page = bench::main_page(rt, "1366x768+0+0");
    Bench b{rt, *page};

    // Built once (the first click builds the page), then timed.
    const std::vector<std::string> kinds{"party_members", "committee_members", "stationed_cadres", "finance_team",
                                         "grid_workers", "grids", "disputes"};
    std::printf("first click of each tab (builds the page):\n");
    for (const auto& kind : kinds) {
        b.leave();
        const Fill f = bench::timed_fill(rt, [&] { page->show_kind(kind); }, [&] { return b.view(kind, 0); });
        std::printf("  %-20s first rows %6.1f ms, all %zu rows %6.1f ms, longest event %5.1f ms\n", kind.c_str(), f.first, f.rows,
                    f.filled, f.longest);
    }
    std::printf("tab clicks (goal: first rows within %.0f ms, no event over %.0f ms):\n", kPageGoal, kEventGoal);
    b.tab("party_members", 1, runs);  // the roster of the current branch (the branches stay as they are)
    for (std::size_t k = 1; k < kinds.size(); ++k) b.tab(kinds[k], 0, runs);

    // 党建: the segments and a branch.
    page->show_kind("party_members");
    bench::idle(500);
    const std::string party = b.page_path("party_members");
    const auto segment = [&](const std::string& text) {
        return [&rt, party, text] {
            const std::string w = bench::find_by_text(rt, party, "TRadiobutton", text);
            if (w.empty()) throw std::runtime_error("no segment " + text);
            rt.call({w, "invoke"});
        };
    };
    const auto roster = [&] { return b.view("party_members", 1); };
    const auto awards = [&] { return b.view("party_members", 2); };
    b.click("segment 预备党员", segment("正式党员"), segment("预备党员"), roster, runs);
    b.click("segment 入党积极分子", segment("正式党员"), segment("入党积极分子"), roster, runs);
    b.click("segment 正式党员", segment("预备党员"), segment("正式党员"), roster, runs);
    b.click("segment 优秀评选", segment("正式党员"), segment("优秀评选"), awards, runs);
    segment("正式党员")();
    bench::idle(400);
    const std::string branches = b.view("party_members", 0);
    int branch_no = 0;
    b.click("branch click", [] {}, [&] {
        const auto items = rt.call({branches, "children", ""}).elements();
        rt.call({branches, "selection", "set", items.at(static_cast<std::size_t>(++branch_no) % items.size())});
    }, roster, runs);

    // 网格管理: a grid to its households.
    page->show_kind("grids");
    bench::idle(500);
    const std::string grids = b.view("grids", 0);
    int grid_no = 0;
    b.click("grid click to its households", [] {}, [&] {
        const auto items = rt.call({grids, "children", ""}).elements();
        rt.call({grids, "selection", "set", items.at(static_cast<std::size_t>(grid_no++) % items.size())});
    }, [&] { return b.view("grids", 1); }, runs);

    // The dialogs, each from its button with what it needs selected.
    std::printf("dialogs (goal: drawn within %.0f ms of the button; %d rounds each, memory within 5 MB):\n", kDialogGoal, rounds);
    page->show_kind("party_members");
    bench::idle(500);
    segment("正式党员")();
    bench::idle(400);
    b.select_first(branches);
    b.select_first(roster());
    const std::string left = b.panel_of(branches), right = b.panel_of(roster());
    b.dialog("党支部 新增", [&] { return b.button(left, "新增"); }, rounds);
    b.dialog("党支部 编辑", [&] { return b.button(left, "编辑"); }, rounds);
    b.dialog("党员 编辑", [&] { return b.button(right, "编辑"); }, rounds);
    b.dialog("党员 转为…", [&] { return b.button(right, "转为…"); }, rounds);
    b.dialog("党员 登记优秀", [&] { return b.button(right, "登记优秀"); }, rounds);
    b.dialog("加入正式党员", [&] { return b.button(party, "加入正式党员"); }, rounds);
    segment("优秀评选")();
    bench::idle(400);
    b.dialog("优秀党员 新增评选", [&] { return b.button(party, "新增评选"); }, rounds);
    segment("正式党员")();
    for (const auto& kind : {"committee_members", "stationed_cadres", "finance_team", "grid_workers"}) {
        page->show_kind(kind);
        bench::idle(500);
        const std::string p = b.page_path(kind);
        b.select_first(b.view(kind, 0));
        const client::TabDef* def = client::find_tab_def(kind);
        const std::string add = def && !def->add_label.empty() ? def->add_label : std::string();
        b.dialog(std::string(kind) + " " + add, [&] { return b.button(p, add); }, rounds);
        b.dialog(std::string(kind) + " 编辑", [&] { return b.button(p, "编辑"); }, rounds);
    }
    page->show_kind("grids");
    bench::idle(500);
    b.select_first(grids);
    b.dialog("新建网格", [&] { return b.button(b.page_path("grids"), "新建网格"); }, rounds);
    b.dialog("分配网格员", [&] { return b.button(b.page_path("grids"), "分配网格员"); }, rounds);
    page->show_kind("disputes");
    bench::idle(500);
    b.select_first(b.view("disputes", 0));
    b.dialog("调解诉求 登记", [&] { return b.button(b.page_path("disputes"), "登记"); }, rounds);
    b.dialog("调解诉求 更新状态", [&] { return b.button(b.page_path("disputes"), "更新状态"); }, rounds);

    const auto boxes = bench::answered_boxes(rt);
    if (!boxes.empty()) {
        std::printf("message boxes answered: %zu, the last: %s\n", boxes.size(), boxes.back().c_str());
        return 1;
    }
    return 0;
}
