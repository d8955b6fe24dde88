// The administration pages on a large village, with the data service in this process on loopback
// over a SQLite file (bench/bench_admin_pages.sh makes the register with a long operation log;
// this program adds 40 accounts through the service): 操作日志, 账号权限 and 安全备份 from the
// tab click to their rows drawn; then, as an administrator does them from the 安全备份 page, a
// backup to the service's folder and one to a chosen file, the download and the upload of a
// backup (with the resident memory before, at its highest during and after), sealing the
// database file, re-keying it and unsealing it, a restore from the list and, last, the clearing.
// Each with its time and the longest event meanwhile (the window repaints between events).
//
//   VAMOR_SQLITE_PATH=PATH.db xvfb-run -a -s "-screen 0 1366x768x24" bench_admin_pages PATH.db OUT_DIR [runs]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/desktop_bench.hpp"
#include "client/app/main_page_hooks.hpp"
#include "client/http_client.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/styles.hpp"
#include "platform/heap.hpp"

namespace {

using namespace vamor;
using bench::Clock;
using bench::ms;
using bench::Run;
using bench::run_until;
using bench::Timed;

constexpr double kPageGoal = 300, kEventGoal = 50;
const std::string kBackupPassword = "Backup#2024", kSealPassword = "Seal[1]$pw", kSealPassword2 = "Seal[2]$pw";

void print_run(const std::string& what, const Run& r, const std::string& outcome) {
    std::printf("%-34s %8.1f ms   longest event %5.1f ms (goal %.0f ms: %s)   %s\n", what.c_str(), r.ms, r.longest, kEventGoal,
                r.longest <= kEventGoal ? "met" : "MISSED", outcome.c_str());
    std::fflush(stdout);
}

struct Bench {
    client::tk::Runtime& rt;
    client::MainPage& page;
    int signed_out = 0;

    std::string path(const std::string& kind) { return page.pages.at(kind).path(); }
    std::string view(const std::string& kind) {
        return page.pages.count(kind) ? bench::find_class(rt, path(kind), "Treeview") : std::string();
    }
    std::string button(const std::string& under, const std::string& text) {
        const std::string b = bench::find_button(rt, under, text);
        if (b.empty()) throw std::runtime_error("no button " + text);
        return b;
    }
    // The entries and choices of `window` in the order they were made.
    std::vector<std::string> inputs(const std::string& window) {
        std::vector<std::string> out;
        for (const auto& c : rt.call({"winfo", "children", window}).elements()) {
            const std::string w = c.text(), cls = rt.call({"winfo", "class", w}).text();
            if (cls == "TEntry" || cls == "TCombobox") out.push_back(w);
            const auto below = inputs(w);
            out.insert(out.end(), below.begin(), below.end());
        }
        return out;
    }
    void type_into(const std::string& window, const std::vector<std::string>& values) {
        const auto fields = inputs(window);
        for (std::size_t i = 0; i < values.size() && i < fields.size(); ++i) {
            rt.call({fields[i], "delete", 0, "end"});
            rt.call({fields[i], "insert", 0, values[i]});
        }
    }
    // The 安全备份 page's button `text` to its dialog, typed into; then `go` pressed and the run
    // until a message box came (the dialog's outcome). Gives the run and the boxes' texts.
    std::pair<Run, std::string> through_dialog(const std::string& text, const std::vector<std::string>& values, const std::string& go) {
        bench::answered_boxes(rt);
        const auto o = bench::open_window(rt, button(path("security"), text));
        if (o.window.empty()) throw std::runtime_error("no dialog behind " + text);
        type_into(o.window, values);
        const std::string b = button(o.window, go);
        std::string boxes;
        const Run r = run_until(rt, [&] { rt.call({b, "invoke"}); }, [&] {
            const auto now = rt.call({"set", "::bench_boxes"}).elements();
            // A question is answered at once; the outcome is the box after it.
            for (const auto& box : now) {
                const std::string t = box.text();
                if (t.rfind("确认|", 0) != 0 && t.rfind("再次确认|", 0) != 0) return true;
            }
            return false;
        });
        for (const auto& box : bench::answered_boxes(rt)) boxes += (boxes.empty() ? "" : " / ") + box;
        bench::close_window(rt, o.window);
        bench::idle(200);
        return {r, boxes};
    }
    // A page button that shows a box when done (no dialog of its own).
    std::pair<Run, std::string> through_button(const std::string& text) {
        bench::answered_boxes(rt);
        const std::string b = button(path("security"), text);
        const Run r = run_until(rt, [&] { rt.call({b, "invoke"}); }, [&] { return !rt.call({"set", "::bench_boxes"}).elements().empty(); });
        std::string boxes;
        for (const auto& box : bench::answered_boxes(rt)) boxes += (boxes.empty() ? "" : " / ") + box;
        return {r, boxes};
    }
    void select_backup(const std::string& name) {
        const std::string v = view("security");
        bench::pump([&] { return rt.call({v, "exists", name}).text() == "1"; });
        rt.call({v, "selection", "set", name});
    }
    std::string newest_backup() {
        const Json items = client::api().get("/api/backups").value("items", Json::array());
        return items.empty() ? std::string() : items.at(0).value("name", std::string());
    }
};

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_admin_pages PATH.db OUT_DIR [runs]\n");
        return 2;
    }
    platform::tune_heap_for_long_run();  // as the desktop program's main does
    const std::filesystem::path out_dir = argv[2];
    const int runs = argc > 3 ? std::atoi(argv[3]) : 10;
    bench::LocalService service(argv[1]);
    bench::sign_in_as_admin(service);
    for (int i = 1; i <= 40; ++i)
        client::api().post("/api/users", Json{{"username", "clerk" + std::to_string(i)},
                                             {"password", "Clerk#" + std::to_string(1000 + i)},
                                             {"display_name", "文书" + std::to_string(i)},
                                             {"role", i % 4 == 0 ? "viewer" : "staff"},
                                             {"is_reimburse_clerk", false}});
    std::printf("residents %s, log entries %s, accounts %zu\n",
                client::api().get("/api/residents", {{"page_size", "1"}})["total"].dump().c_str(),
                client::api().get("/api/op_logs", {{"page_size", "1"}}).value("total", Json()).dump().c_str(),
                client::api().get("/api/users").value("items", Json::array()).size());

    client::tk::Runtime rt;
    client::tk::install_styles(rt);
    bench::answer_message_boxes(rt);
    rt.call({"set", "::bench_path", ""});
    rt.call({"proc", "tk_getSaveFile", "args", "return $::bench_path"});
    rt.call({"proc", "tk_getOpenFile", "args", "return $::bench_path"});
    auto page = bench::main_page(rt, "1366x768+0+0");
    client::install_local_hooks(*page);
    Bench b{rt, *page};
    page->hooks.sign_out = [&b] { ++b.signed_out; };

    // The pages: the first click builds; then the click to the rows drawn.
    std::printf("tab clicks (goal: rows within %.0f ms, no event over %.0f ms):\n", kPageGoal, kEventGoal);
    client::api().post("/api/backups", Json{{"password", kBackupPassword}}, 300);  // a row for 安全备份
    for (const std::string kind : {"op_logs", "users", "security"}) {
        std::vector<bench::Fill> fills;
        for (int i = 0; i <= runs; ++i) {
            bench::to_workbench(*page);
            bench::clear_rows(rt, b.view(kind));
            fills.push_back(bench::timed_fill(rt, [&] { page->show_kind(kind); }, [&] { return b.view(kind); }));
        }
        std::printf("  %-10s first click (builds): first rows %.1f ms, longest event %.1f ms\n", kind.c_str(), fills[0].first,
                    fills[0].longest);
        fills.erase(fills.begin());
        bench::report_fills(kind + " tab", fills, kPageGoal, kEventGoal);
    }
    if (const auto boxes = bench::answered_boxes(rt); !boxes.empty()) std::printf("boxes: %s\n", boxes.back().c_str());

    std::printf("安全备份, each from its button as the administrator does it:\n");
    page->show_kind("security");
    bench::idle(500);
    {
        const auto [r, boxes] = b.through_dialog("立即备份", {kBackupPassword, kBackupPassword}, "开始备份");
        print_run("立即备份", r, first_line(boxes));
    }
    const std::string saved = (out_dir / "chosen.vbak").string();
    rt.call({"set", "::bench_path", saved});
    {
        const auto [r, boxes] = b.through_dialog("备份到本机盘", {kBackupPassword, kBackupPassword}, "备份并选择位置");
        print_run("备份到本机盘", r, first_line(boxes));
    }
    const auto size_mb = std::filesystem::exists(saved) ? std::filesystem::file_size(saved) / 1048576.0 : 0.0;
    std::printf("  backup file: %.1f MB\n", size_mb);
    {
        const auto [r, boxes] = b.through_button("自动备份检查");
        print_run("自动备份检查", r, first_line(boxes));
    }

    // Download and upload, with the memory.
    const auto settle_memory = [&] {
        bench::idle(1000);
        platform::release_free_heap();
        bench::idle(200);
        return bench::rss_kb();
    };
    for (int i = 0; i < 3; ++i) {
        bench::idle(800);  // the reload after the last backup
        b.select_backup(b.newest_backup());
        const std::string down = (out_dir / ("download" + std::to_string(i) + ".vbak")).string();
        rt.call({"set", "::bench_path", down});
        const long before = settle_memory();
        const auto [r, boxes] = b.through_button("下载到本机");
        const long after = settle_memory();
        const double file_mb = std::filesystem::exists(down) ? std::filesystem::file_size(down) / 1048576.0 : 0.0;
        print_run("下载到本机", r, first_line(boxes));
        std::printf("  %-32s rss before %.1f MB, highest %.1f MB (%+.1f MB; goal at most file %.1f + 30 MB: %s), after %.1f MB (%+.1f MB)\n",
                    "", before / 1024.0, r.rss_peak / 1024.0, (r.rss_peak - before) / 1024.0, file_mb,
                    (r.rss_peak - before) / 1024.0 <= file_mb + 30 ? "met" : "MISSED", after / 1024.0, (after - before) / 1024.0);
    }
    for (int i = 0; i < 3; ++i) {
        rt.call({"set", "::bench_path", saved});
        const long before = settle_memory();
        const auto [r, boxes] = b.through_dialog("上传备份文件", {kBackupPassword}, "上传");
        const long after = settle_memory();
        print_run("上传备份文件", r, first_line(boxes));
        std::printf("  %-32s rss before %.1f MB, highest %.1f MB (%+.1f MB; goal at most file %.1f + 30 MB: %s), after %.1f MB (%+.1f MB)\n",
                    "", before / 1024.0, r.rss_peak / 1024.0, (r.rss_peak - before) / 1024.0, size_mb,
                    (r.rss_peak - before) / 1024.0 <= size_mb + 30 ? "met" : "MISSED", after / 1024.0, (after - before) / 1024.0);
    }

    // Sealing this PC's database file, re-keying, unsealing.
    std::printf("database file: %.1f MB\n", std::filesystem::file_size(argv[1]) / 1048576.0);
    {
        const auto [r, boxes] = b.through_dialog("数据库加密", {kSealPassword, kSealPassword}, "开启加密");
        print_run("数据库加密 开启", r, first_line(boxes));
    }
    {
        const auto [r, boxes] = b.through_dialog("数据库加密", {kSealPassword2, kSealPassword2, kSealPassword}, "修改库密码");
        print_run("数据库加密 修改库密码", r, first_line(boxes));
    }
    {
        const auto [r, boxes] = b.through_dialog("数据库加密", {"", "", kSealPassword2}, "关闭加密");
        print_run("数据库加密 关闭", r, first_line(boxes));
    }

    // A restore from the list, then the clearing: each ends signed out.
    bench::idle(500);
    b.select_backup(b.newest_backup());
    {
        const auto [r, boxes] = b.through_dialog("恢复所选备份", {kBackupPassword, "恢复备份"}, "确认恢复");
        print_run("恢复所选备份 (backup first)", r, first_line(boxes) + (b.signed_out == 1 ? "; signed out" : "; NOT signed out"));
    }
    client::api().set_token(service.admin_token());
    {
        const auto [r, boxes] = b.through_dialog("清空数据库", {kBackupPassword, "清空数据库"}, "确认清空");
        print_run("清空数据库 (backup first)", r, first_line(boxes) + (b.signed_out == 2 ? "; signed out" : "; NOT signed out"));
    }
    return 0;
}
