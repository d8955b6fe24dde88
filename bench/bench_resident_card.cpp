// Opening resident cards on a large village: from the click to the first render of the card drawn
// (the person card and the relatives; the household follows), to the full render with the
// household, and to the history painted last, with the data service in this process on loopback
// over a SQLite file (make one with vamor-gen-data). Heads of households spread over the register.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" bench_resident_card PATH.db [cards]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/desktop_bench.hpp"
#include "client/http_client.hpp"
#include "client/pages/households_residents/household_windows.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/styles.hpp"

namespace {

using namespace vamor;
using bench::Clock;
using bench::median;
using bench::ms;
using bench::pump;

// The card window, once one is open.
std::string card_window(client::tk::Runtime& rt) {
    // Children of "." include plain frames as well as windows; only a window is its own toplevel,
    // so that test comes before the title is asked for. The title is matched by its start, and the
    // first match wins, so the caller keeps one card open at a time.
    for (const auto& child : rt.call({"winfo", "children", "."}).elements())
        if (rt.call({"winfo", "toplevel", child}).text() == child.text() &&
            rt.call({"wm", "title", child}).text().rfind("人员卡片", 0) == 0)
            return child.text();
    return {};
}

// Walks the widget tree under `window` with an explicit stack and stops at the first label whose
// text starts with `prefix`. Only the class "Label" counts; a themed label has the class "TLabel"
// and is passed over.
bool shows(client::tk::Runtime& rt, const std::string& window, const std::string& prefix) {
    std::vector<std::string> stack{window};
    while (!stack.empty()) {
        const std::string w = stack.back();
        stack.pop_back();
        // The class is tested first because a frame, for one, has no -text option to read.
        if (rt.call({"winfo", "class", w}).text() == "Label" && rt.call({w, "cget", "-text"}).text().rfind(prefix, 0) == 0)
            return true;
        for (const auto& c : rt.call({"winfo", "children", w}).elements()) stack.push_back(c.text());
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_resident_card PATH.db [cards]\n");
        return 2;
    }
    const int cards = argc > 2 ? std::atoi(argv[2]) : 20;
    bench::LocalService service(argv[1]);

    auto conn = db::connect(service.storage);
    const auto total = conn->fetch_value("SELECT COUNT(*) FROM residents", {});
    const auto heads = conn->fetch_all("SELECT id FROM residents WHERE relation='户主' AND deleted_at IS NULL ORDER BY id", {});
    std::printf("residents in the database: %s, heads: %zu\n", total.dump().c_str(), heads.size());
    // The index arithmetic below takes heads.size() - 1, which would wrap round on an empty list.
    if (heads.empty()) return 1;
    bench::sign_in_as_admin(service);

    // This block ends the page and the Tk runtime while the service they call is still alive.
    int rc = 0;
    {
        client::tk::Runtime rt;
        client::tk::install_styles(rt);
        const auto main = bench::main_page(rt, "1366x768+0+0");
        client::MainPage& page = *main;

        // What the card waits for: each call it makes, one after another, on the same heads.
        std::vector<double> resident, family, benefits, head_card, dossier;
        for (int i = 0; i < cards; ++i) {
            // Spreads the picks evenly from the first head to the last: with 100 heads and 20
            // cards, i=1 gives 99*1/19 = 5 and i=19 gives 99. The max keeps a single card from
            // dividing by zero. With fewer heads than cards some repeat.
            const std::int64_t rid = heads[(heads.size() - 1) * i / std::max(1, cards - 1)]["id"].get<std::int64_t>();
            const std::string base = "/api/residents/" + std::to_string(rid);
            // A call that throws still adds its time, so a failed request counts in the median
            // like an answered one.
            const auto timed = [](std::vector<double>& into, const std::function<void()>& call) {
                const auto t = Clock::now();
                try {
                    call();
                } catch (const std::exception&) {
                }
                into.push_back(ms(Clock::now() - t));
            };
            Json item;
            // This has to run first: the one-card and dossier calls below take the id card and the
            // household from `item`.
            timed(resident, [&] { item = client::api().get(base, {{"online", "true"}})["item"]; });
            timed(family, [&] { client::api().get(base + "/family", {{"online", "true"}}); });
            timed(benefits, [&] { client::api().get(base + "/benefits"); });
            timed(head_card, [&] {
                client::api().get("/api/head-cards", {{"q", item.value("id_card", "")}, {"page_size", "20"}, {"online", "true"}});
            });
            timed(dossier, [&] {
                client::api().get("/api/households/" + item["household_id"].dump() + "/dossier",
                                  {{"online", "true"}, {"lite", "true"}});
            });
        }
        std::printf("service calls, median: resident %.1f ms, family %.1f ms, benefits %.1f ms, one-card %.1f ms, "
                    "lite dossier %.1f ms\n",
                    median(resident), median(family), median(benefits), median(head_card), median(dossier));

        std::vector<double> first, full, history;
        for (int i = 0; i < cards; ++i) {
            const std::int64_t rid = heads[(heads.size() - 1) * i / std::max(1, cards - 1)]["id"].get<std::int64_t>();
            // The clock is not restarted between stages, so all three figures count from the click
            // and each includes the one before.
            const auto t0 = Clock::now();
            client::open_resident_card(page, rid);
            std::string win;
            // The bare title means the card is not rendered yet; the wait ends once the title has
            // grown longer. The lambda also leaves the window's path in `win` for the later steps.
            pump([&] { return !(win = card_window(rt)).empty() && rt.call({"wm", "title", win}).text() != "人员卡片"; });
            rt.call({"update", "idletasks"});
            first.push_back(ms(Clock::now() - t0));
            pump([&] { return shows(rt, win, "本户其他成员（"); });
            rt.call({"update", "idletasks"});
            full.push_back(ms(Clock::now() - t0));
            // Both tests are needed: the heading may not exist yet, or may still show … in place
            // of its content.
            pump([&] { return shows(rt, win, "巡查记录（") && !shows(rt, win, "巡查记录（…）"); });
            rt.call({"update", "idletasks"});
            history.push_back(ms(Clock::now() - t0));
            // Otherwise card_window could find this card again on the next turn; the update
            // handles what the closing leaves queued before the next clock starts.
            rt.call({"destroy", win});
            rt.call({"update"});
        }
        const auto report = [&](const char* what, const std::vector<double>& v) {
            std::printf("%-34s median %.1f ms, max %.1f ms\n", what, median(v), *std::max_element(v.begin(), v.end()));
        };
        std::printf("cards opened: %d\n", cards);
        report("click -> first render drawn:", first);
        report("click -> full render (household):", full);
        report("click -> history painted:", history);
        // No speed goal is enforced here: slow cards still exit with 0.
        if (median(first) <= 0) rc = 1;
    }
    return rc;
}
