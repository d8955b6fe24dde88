// The Tk side of the client under load: filling a 200-row table (60 rows per step, the event
// loop turning in between) and 10,000 results posted from 8 worker threads.
// Needs a display: xvfb-run -a bench/bench_tk_dispatch
#include <atomic>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/tk/runtime.hpp"
#include "client/tk/styles.hpp"
#include "client/tk/tree.hpp"

namespace {

using namespace vamor::client::tk;

Runtime& runtime() {
    static Runtime rt;
    static const bool styled = (install_styles(rt), true);
    (void)styled;
    return rt;
}

void pump(const std::function<bool()>& done) {
    while (!done()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

void BM_FillTree200(benchmark::State& state) {
    Runtime& rt = runtime();
    Tree tree(rt.root(), {{"id", "编号", 60}, {"name", "姓名"}, {"id_card", "身份证号", 180}, {"address", "地址", 240}});
    tree.widget().pack({"-fill", "both", "-expand", 1});
    std::vector<Row> rows;
    for (int i = 0; i < 200; ++i)
        rows.push_back({{std::to_string(i), "居民" + std::to_string(i), "430602199001011234", "一组 幸福路" + std::to_string(i) + "号"}, {}});
    rt.call({"update"});
    for (auto _ : state) {
        bool done = false;
        tree.clear();
        tree.insert_rows(rows, [&] { done = true; });
        pump([&] { return done; });
        rt.call({"update"});  // the redraw of the filled table
    }
    tree.widget().destroy();
}
BENCHMARK(BM_FillTree200)->Unit(benchmark::kMillisecond);

void BM_Post10000From8Threads(benchmark::State& state) {
    Runtime& rt = runtime();
    constexpr int threads = 8, per_thread = 1250;
    for (auto _ : state) {
        int arrived = 0;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&] {
                for (int i = 0; i < per_thread; ++i) rt.ui().post([&] { ++arrived; });
            });
        pump([&] { return arrived == threads * per_thread; });
        for (auto& w : workers) w.join();
    }
    state.SetItemsProcessed(state.iterations() * threads * per_thread);
}
BENCHMARK(BM_Post10000From8Threads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
