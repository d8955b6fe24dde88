// The medical-insurance check page on a large village, with the data service in this process on
// loopback over a SQLite file (bench/bench_check_page.sh makes the register; this program stores
// results for 5,000 of its residents through the service first): 加载名单 with an empty search to
// the whole roster in, a stored bundle to its row updated (the person read back alone), the filter
// window and 应用筛选 to their first rows, the detail window from a row, the export of 2,000 chosen
// persons, and what the roster adds to the resident memory. The query site is not opened: nothing
// here needs the browser host. "longest event" is the longest the event loop was busy with one
// event meanwhile; "Tk busy" the sum of the events.
//
//   xvfb-run -a -s "-screen 0 1366x768x24" bench_check_page PATH.db OUT_DIR [runs]
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/desktop_bench.hpp"
#include "client/http_client.hpp"
#include "client/pages/insurance/check_page.hpp"
#include "client/pages/insurance/check_rules.hpp"
#include "client/pages/insurance/yibao_check.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/styles.hpp"
#include "platform/heap.hpp"

namespace {

using namespace vamor;
namespace yc = client::yibao_check;
using bench::Clock;
using bench::ms;
using bench::Run;
using bench::run_until;
using bench::Timed;

constexpr int kStored = 5000, kExported = 2000;

// The pages of a capture of `n`: rows as the query site shows them.
Json capture_pages(std::size_t n) {
    const bool none = n % 10 == 9;  // a tenth found nothing
    Json pages = Json::object();
    pages["insure"] = Json::array();
    pages["resident_fee"] = Json::array();
    pages["national_insure"] = Json::array();
    if (none) return pages;
    pages["insure"].push_back({{"险种名称", "城乡居民基本医疗保险"}, {"人员类型", "城乡居民"}, {"人员参保状态", "正常参保"},
                               {"参保地", "本县"}, {"参保开始时间", "2016-01-01"}, {"参保单位", "第" + std::to_string(n % 12 + 1) + "组"}});
    for (int year = 2022; year <= 2025; ++year)
        pages["resident_fee"].push_back({{"医保区划", "本县"}, {"人员类别", "普通居民"}, {"缴费状态", "已缴费"},
                                         {"费款所属期", std::to_string(year)}, {"个人实缴金额", "380"}, {"财政补助金额", "640"},
                                         {"缴费时间", std::to_string(year - 1) + "-11-20"}});
    pages["national_insure"].push_back({{"单位名称", "本县医保中心"}, {"险种类型", "居民医保"}, {"统筹区", "本县"},
                                        {"参保状态", "正常参保"}, {"首次参保年月", "201601"}});
    return pages;
}

// Results for the first `count` living residents with an ID-card number, through the store.
void store_results(int count) {
    yc::ensure_schema(client::api());
    int stored = 0;
    for (int page = 1; stored < count; ++page) {
        const Json answer = client::api().get(
            "/api/residents", {{"page", std::to_string(page)}, {"page_size", "500"}, {"online", "true"}, {"life_status", "在世"}});
        const Json items = answer.value("items", Json::array());
        if (items.empty()) break;
        for (const Json& resident : items) {
            const auto row = yc::roster_row(resident);
            if (row.id_card.empty() || stored >= count) continue;
            yc::save_capture_bundle(client::api(), {.resident_id = row.id, .name = row.name, .id_card = row.id_card,
                                                    .group_name = row.group_name, .phone = row.phone,
                                                    .pages = capture_pages(static_cast<std::size_t>(stored++))});
        }
    }
}

void print_busy(const std::string& what, const std::vector<Run>& runs, double goal, bool goal_on_busy, double event_goal) {
    if (runs.empty()) return void(std::printf("%-34s no runs\n", what.c_str()));
    std::vector<double> t, busy, l;
    for (const auto& r : runs) t.push_back(r.ms), busy.push_back(r.busy), l.push_back(r.longest);
    const double worst = goal_on_busy ? *std::max_element(busy.begin(), busy.end()) : *std::max_element(t.begin(), t.end());
    const double longest = *std::max_element(l.begin(), l.end());
    std::printf("%-34s p50 %7.1f ms  max %7.1f ms   Tk busy p50 %6.1f ms, max %6.1f ms   longest event max %5.1f ms  (%zu runs)",
                what.c_str(), bench::percentile(t, 0.5), *std::max_element(t.begin(), t.end()), bench::percentile(busy, 0.5),
                *std::max_element(busy.begin(), busy.end()), longest, runs.size());
    if (goal > 0) std::printf("  goal %.0f ms%s: %s", goal, goal_on_busy ? " on the Tk thread" : "", worst <= goal ? "met" : "MISSED");
    if (event_goal > 0) std::printf("  event goal %.0f ms: %s", event_goal, longest <= event_goal ? "met" : "MISSED");
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_check_page PATH.db OUT_DIR [runs]\n");
        return 2;
    }
    platform::tune_heap_for_long_run();  // as the desktop program's main does
    const std::filesystem::path out_dir = argv[2];
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    bench::LocalService service(argv[1]);
    bench::sign_in_as_admin(service);
    const auto seeding = Clock::now();
    store_results(kStored);
    std::printf("residents %s, stored results %zu (stored in %.1f s)\n",
                client::api().get("/api/residents", {{"page_size", "1"}})["total"].dump().c_str(),
                yc::list_persons(client::api()).size(), ms(Clock::now() - seeding) / 1000);

    client::tk::Runtime rt;
    client::tk::install_styles(rt);
    bench::answer_message_boxes(rt);
    rt.call({"proc", "tk_getSaveFile", "args", "return $::bench_save_path"});
    auto page = bench::main_page(rt, "1366x768+0+0");
    platform::release_free_heap();
    const long rss_before = bench::rss_kb();

    // 加载名单: the first load comes with the page; then the button.
    std::shared_ptr<client::CheckState> s;
    std::vector<Run> loads;
    // The table shows a window over the whole roster: once the answer is in, every row can be reached.
    const auto roster_in = [&] { return s && s->loads_shown > 0; };
    loads.push_back(run_until(rt, [&] { page->show_kind("yibao_check"); }, [&] {
        if (!s) s = client::check_state(*page);
        return roster_in();
    }));
    // The desktop gives its free heap back now and then; the figures are after that.
    platform::release_free_heap();
    const long rss_loaded = bench::rss_kb();
    const std::string load_button = bench::find_by_text(rt, page->pages.at("yibao_check").path(), "Button", "加载名单");
    for (int i = 0; i < runs; ++i) {
        const auto shown = s->loads_shown;
        loads.push_back(run_until(rt, [&] { rt.call({load_button, "invoke"}); },
                                   [&] { return s->loads_shown > shown; }));
    }
    std::printf("roster: %zu rows (%s), table items %zu\n", s->roster->size(), client::status_line(*s).c_str(),
                bench::rows(rt, s->tree->view().path()));
    platform::release_free_heap();
    print_busy("加载名单 to the whole roster shown", loads, 8000, false, 50);
    const long rss_reloaded = bench::rss_kb();
    std::printf("resident memory: before the page %.1f MB, roster loaded %.1f MB (%+.1f MB), after %d reloads %.1f MB (%+.1f MB)"
                "  goal at most +100 MB: %s\n",
                rss_before / 1024.0, rss_loaded / 1024.0, (rss_loaded - rss_before) / 1024.0, runs, rss_reloaded / 1024.0,
                (rss_reloaded - rss_before) / 1024.0, std::max(rss_loaded, rss_reloaded) - rss_before <= 100 * 1024 ? "met" : "MISSED");

    // A stored bundle of the page's own query: stored, the person read back, the row updated.
    std::vector<std::string> pending;
    for (const auto& row : s->roster->rows())
        if (!row->db_person_id && !row->id_card.empty()) {
            pending.push_back(row->id);
            if (pending.size() >= 20) break;
        }
    std::vector<Run> bundles;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const auto handled = s->bundles_handled;
        s->pending_rid = pending[i];
        bundles.push_back(run_until(rt, [&] { client::save_bundle(*page, s, Json{{"pages", capture_pages(i)}}); },
                                     [&] { return s->bundles_handled > handled; }));
    }
    print_busy("stored bundle to its row updated", bundles, 100, true, 50);

    // The detail window from a row with a result.
    std::vector<Timed> details;
    std::vector<std::string> with_result;
    for (const auto& row : s->roster->rows())
        if (row->db_person_id) with_result.push_back(row->id);
    for (int i = 0; i < runs * 2; ++i) {
        client::select_roster_row(*s, with_result.at(static_cast<std::size_t>(i) * 97 % with_result.size()));
        const auto before = bench::toplevels(rt);
        std::string window;
        details.push_back(bench::timed(rt, [&] { client::view_detail(*page, s); }, [&] {
            window = bench::new_window(rt, before);
            return !window.empty();
        }));
        bench::idle(50);
        bench::close_window(rt, window);
        bench::idle(50);
    }
    bench::report("detail window from a row", details, 300);

    // The filter window (every row), 应用筛选 with a name filter and with none: to the answer of
    // the match (a worker's) shown, with the rows in view drawn in the same event.
    const std::string filter_button = bench::find_by_text(rt, page->pages.at("yibao_check").path(), "Button", "筛选与导出");
    const auto filtered = [&](std::uint64_t before) { return s->filter && s->filter->filters_shown > before; };
    std::vector<Run> opened{run_until(rt, [&] { rt.call({filter_button, "invoke"}); }, [&] { return filtered(0); })};
    print_busy("筛选与导出 window to its rows", opened, 300, false, 50);
    const std::string fwin = s->filter->win.path();
    const std::string apply = bench::find_by_text(rt, fwin, "Button", "应用筛选");
    const auto& name_include = std::get<1>(s->filter->entries.at(0));
    std::vector<Run> by_name, all;
    std::size_t named = 0;
    for (int i = 0; i < runs; ++i) {
        name_include.set("王");
        by_name.push_back(run_until(rt, [&] { rt.call({apply, "invoke"}); }, [&, n = s->filter->filters_shown] { return filtered(n); }));
        named = s->filter->tree->size();
        name_include.set("");
        all.push_back(run_until(rt, [&] { rt.call({apply, "invoke"}); }, [&, n = s->filter->filters_shown] { return filtered(n); }));
    }
    print_busy("应用筛选 姓名含「王」 (" + std::to_string(named) + " rows)", by_name, 300, false, 50);
    print_busy("应用筛选 without conditions (" + std::to_string(s->filter->tree->size()) + ")", all, 300, false, 50);
    std::printf("filter window table items %zu\n", bench::rows(rt, s->filter->tree->view().path()));

    // 导出选中行 of 2,000 persons with results.
    std::vector<std::string> chosen(with_result.begin(), with_result.begin() + std::min<std::size_t>(kExported, with_result.size()));
    std::vector<Run> exports;
    const std::string export_button = bench::find_by_text(rt, fwin, "Button", "导出选中行");
    for (int i = 0; i < std::max(1, runs / 2); ++i) {
        const auto path = out_dir / ("export" + std::to_string(i) + ".xlsx");
        rt.call({"set", "::bench_save_path", path.string()});
        bench::answered_boxes(rt);
        s->filter->tree->select(chosen);
        exports.push_back(run_until(rt, [&] { rt.call({export_button, "invoke"}); }, [&] {
            const auto boxes = rt.call({"set", "::bench_boxes"}).elements();
            return !boxes.empty();
        }));
        const auto boxes = bench::answered_boxes(rt);
        std::printf("  export %d: %s, %.1f MB\n", i, boxes.empty() ? "" : boxes.back().substr(0, boxes.back().find('\n')).c_str(),
                    std::filesystem::exists(path) ? std::filesystem::file_size(path) / 1048576.0 : 0.0);
    }
    print_busy("导出选中行 of " + std::to_string(chosen.size()) + " persons", exports, 10000, false, 50);
    return 0;
}
