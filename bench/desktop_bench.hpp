// What the desktop benches share: the client signed in to the service of local_service.hpp and its
// main page, the event loop turned until something has happened (with the longest single
// event on the way: the window answers nothing for that long), and their figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/local_service.hpp"
#include "client/http_client.hpp"
#include "client/pages/village_affairs/workbench_page.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::bench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Turns the event loop until `done` (at most a minute); gives the longest single event.
inline double pump(const std::function<bool()>& done) {
    double longest = 0;
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while (!done() && Clock::now() < limit) {
        const auto t = Clock::now();
        if (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT))
            longest = std::max(longest, ms(Clock::now() - t));
        else
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return longest;
}

// The client's calls go to `service`, signed in as the administrator.
inline void sign_in_as_admin(const LocalService& service) {
    client::api().set_base(service.base());
    client::api().set_token(service.admin_token());
}

// The main page of the signed-in user in the root window of `geometry` ("1366x768+0+0"), once its
// home page is built and drawn.
inline std::unique_ptr<client::MainPage> main_page(client::tk::Runtime& rt, const std::string& geometry) {
    rt.call({"wm", "geometry", ".", geometry});
    auto page = std::make_unique<client::MainPage>(rt.root(), client::api().get("/api/me")["user"]);
    page->widget().pack({"-fill", "both", "-expand", 1});
    pump([&] { return page->pages.count("workbench") > 0; });
    rt.call({"update"});
    return page;
}

// A time to the drawn screen and the longest single event on the way.
struct Timed {
    double ms = 0, longest = 0;
};

// Runs `start`, then the loop until `done`, then draws; the time to the drawn screen.
inline Timed timed(client::tk::Runtime& rt, const std::function<void()>& start, const std::function<bool()>& done) {
    const auto t0 = Clock::now();
    start();
    Timed t;
    t.longest = pump(done);
    const auto t1 = Clock::now();
    rt.call({"update", "idletasks"});
    t.longest = std::max(t.longest, ms(Clock::now() - t1));
    t.ms = ms(Clock::now() - t0);
    return t;
}

inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// One line of figures; with a `goal` (ms) the line says whether the slowest run met it, with an
// `event_goal` whether the longest event stayed within it.
inline void report(const std::string& what, const std::vector<Timed>& runs, double goal = 0, double event_goal = 0) {
    if (runs.empty()) return;
    std::vector<double> t, l;
    for (const Timed& r : runs) t.push_back(r.ms), l.push_back(r.longest);
    const double worst = *std::max_element(t.begin(), t.end());
    std::printf("%-34s p50 %7.1f ms  p90 %7.1f ms  max %7.1f ms   longest event p50 %5.1f ms, max %5.1f ms  (%zu runs)", what.c_str(),
                percentile(t, 0.5), percentile(t, 0.9), worst, percentile(l, 0.5), *std::max_element(l.begin(), l.end()),
                runs.size());
    if (goal > 0) std::printf("  goal %.0f ms: %s", goal, worst <= goal ? "met" : "MISSED");
    if (event_goal > 0)
        std::printf("  event goal %.0f ms: %s", event_goal, *std::max_element(l.begin(), l.end()) <= event_goal ? "met" : "MISSED");
    std::printf("\n");
    std::fflush(stdout);
}

inline long rss_kb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// The event loop until `done` (at most ten minutes), with the longest event, the time spent in
// events (the Tk thread's busy time) and the resident memory at its highest (looked at every 10 ms).
struct Run {
    double ms = 0, longest = 0, busy = 0;
    long rss_peak = 0;
};
inline Run run_until(client::tk::Runtime& rt, const std::function<void()>& start, const std::function<bool()>& done) {
    Run r;
    const auto t0 = Clock::now();
    auto next_sample = t0;
    start();
    const auto limit = Clock::now() + std::chrono::minutes(10);
    while (!done() && Clock::now() < limit) {
        const auto t = Clock::now();
        if (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
            const double e = ms(Clock::now() - t);
            r.longest = std::max(r.longest, e);
            r.busy += e;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (Clock::now() >= next_sample) {
            r.rss_peak = std::max(r.rss_peak, rss_kb());
            next_sample = Clock::now() + std::chrono::milliseconds(10);
        }
    }
    const auto t = Clock::now();
    rt.call({"update", "idletasks"});
    r.busy += ms(Clock::now() - t);
    r.longest = std::max(r.longest, ms(Clock::now() - t));
    r.ms = ms(Clock::now() - t0);
    r.rss_peak = std::max(r.rss_peak, rss_kb());
    return r;
}

// The first widget of class `cls` showing `text` below `under` (depth first); empty when none.
inline std::string find_by_text(client::tk::Runtime& rt, const std::string& under, const std::string& cls, const std::string& text) {
    for (const auto& c : rt.call({"winfo", "children", under}).elements()) {
        const std::string w = c.text();
        if (rt.call({"winfo", "class", w}).text() == cls && rt.call({w, "cget", "-text"}).text() == text) return w;
        if (auto found = find_by_text(rt, w, cls, text); !found.empty()) return found;
    }
    return {};
}
// The first button (classic or themed) showing `text` below `under`; empty when none.
inline std::string find_button(client::tk::Runtime& rt, const std::string& under, const std::string& text) {
    for (const auto& c : rt.call({"winfo", "children", under}).elements()) {
        const std::string w = c.text(), cls = rt.call({"winfo", "class", w}).text();
        if ((cls == "Button" || cls == "TButton") && rt.call({w, "cget", "-text"}).text() == text) return w;
        if (auto found = find_button(rt, w, text); !found.empty()) return found;
    }
    return {};
}
// Every widget of class `cls` below `under`, depth first in the order they were made.
inline std::vector<std::string> all_of_class(client::tk::Runtime& rt, const std::string& under, const std::string& cls) {
    std::vector<std::string> out;
    for (const auto& c : rt.call({"winfo", "children", under}).elements()) {
        const std::string w = c.text();
        if (rt.call({"winfo", "class", w}).text() == cls) out.push_back(w);
        const auto below = all_of_class(rt, w, cls);
        out.insert(out.end(), below.begin(), below.end());
    }
    return out;
}
inline std::string find_class(client::tk::Runtime& rt, const std::string& under, const std::string& cls) {
    const auto all = all_of_class(rt, under, cls);
    return all.empty() ? std::string() : all.front();
}

// The rows of treeview `view` (0 when it does not exist).
inline std::size_t rows(client::tk::Runtime& rt, const std::string& view) {
    if (view.empty() || rt.call({"winfo", "exists", view}).text() != "1") return 0;
    return rt.call({view, "children", ""}).elements().size();
}
inline void clear_rows(client::tk::Runtime& rt, const std::string& view) {
    if (rows(rt, view)) rt.call({view, "delete", rt.call({view, "children", ""})});
}

// Message boxes answer at once ("yes" to a question, "ok" else); their titles and texts are kept in
// ::bench_boxes (a bench watches a window, nobody clicks).
inline void answer_message_boxes(client::tk::Runtime& rt) {
    rt.call({"set", "::bench_boxes", ""});
    rt.call({"proc", "tk_messageBox", "args",
             "array set o $args; lappend ::bench_boxes \"$o(-title)|$o(-message)\"; "
             "if {[info exists o(-type)] && $o(-type) in {yesno yesnocancel}} {return yes}; return ok"});
}
// The boxes answered since the last call.
inline std::vector<std::string> answered_boxes(client::tk::Runtime& rt) {
    std::vector<std::string> out;
    for (const auto& b : rt.call({"set", "::bench_boxes"}).elements()) out.push_back(b.text());
    rt.call({"set", "::bench_boxes", ""});
    return out;
}

// The top-level windows below the root.
inline std::vector<std::string> toplevels(client::tk::Runtime& rt) {
    std::vector<std::string> out;
    for (const auto& c : rt.call({"winfo", "children", "."}).elements())
        if (rt.call({"winfo", "class", c.text()}).text() == "Toplevel") out.push_back(c.text());
    return out;
}
// A top-level window that is not among `before` and is on the screen; empty when none.
inline std::string new_window(client::tk::Runtime& rt, const std::vector<std::string>& before) {
    for (const auto& w : toplevels(rt))
        if (std::find(before.begin(), before.end(), w) == before.end() && rt.call({"winfo", "ismapped", w}).text() == "1")
            return w;
    return {};
}
// Closes `window` as its close box does when it has one, else by releasing its grab and destroying it.
inline void close_window(client::tk::Runtime& rt, const std::string& window) {
    if (rt.call({"winfo", "exists", window}).text() != "1") return;
    const std::string on_close = rt.call({"wm", "protocol", window, "WM_DELETE_WINDOW"}).text();
    if (!on_close.empty()) {
        rt.call({"uplevel", "#0", on_close});
        if (rt.call({"winfo", "exists", window}).text() != "1") return;
    }
    rt.call({"grab", "release", window});
    rt.call({"destroy", window});
}

// Invokes button `button` and times it to its new window drawn; the window is left open (empty
// `window` when none came within ten seconds).
struct Opened {
    Timed timed;
    std::string window;
};
inline Opened open_window(client::tk::Runtime& rt, const std::string& button) {
    const auto before = toplevels(rt);
    Opened o;
    const auto limit = Clock::now() + std::chrono::seconds(10);
    o.timed = timed(rt, [&] { rt.call({button, "invoke"}); }, [&] {
        o.window = new_window(rt, before);
        return !o.window.empty() || Clock::now() > limit;
    });
    return o;
}

// Turns the event loop for `millis` ms; gives the longest event.
inline double idle(int millis) {
    const auto until = Clock::now() + std::chrono::milliseconds(millis);
    return pump([&] { return Clock::now() >= until; });
}

// Shows the workbench and waits until its answer and to-do boxes are painted and the loop is
// quiet again: its work stays out of what is timed next.
inline void to_workbench(client::MainPage& page) {
    const auto wb = client::workbench_state(page);
    const auto painted = wb ? wb->painted : 0, todos = wb ? wb->todo_paints : 0;
    page.show_kind("workbench");
    const auto limit = Clock::now() + std::chrono::seconds(5);
    pump([&] {
        const auto now = client::workbench_state(page);
        return (now && now->painted > painted && now->todo_paints >= todos + 2) || Clock::now() > limit;
    });
    idle(200);
}

// A table load timed: to its first rows drawn, and to its last row in (the row count unchanged
// for 150 ms afterwards), with the longest event throughout.
struct Fill {
    double first = -1, filled = -1, longest = 0;
    std::size_t rows = 0;
};
inline Fill timed_fill(client::tk::Runtime& rt, const std::function<void()>& start, const std::function<std::string()>& view) {
    Fill f;
    const auto t0 = Clock::now();
    start();
    f.longest = pump([&] { return rows(rt, view()) > 0; });
    auto t = Clock::now();
    rt.call({"update", "idletasks"});
    f.longest = std::max(f.longest, ms(Clock::now() - t));
    f.first = ms(Clock::now() - t0);
    auto last_change = Clock::now();
    std::size_t n = rows(rt, view());
    f.longest = std::max(f.longest, pump([&] {
        const std::size_t now = rows(rt, view());
        if (now != n) n = now, last_change = Clock::now();
        return Clock::now() - last_change > std::chrono::milliseconds(150);
    }));
    f.filled = ms(last_change - t0);
    f.rows = n;
    return f;
}
inline void report_fills(const std::string& what, const std::vector<Fill>& runs, double goal = 0, double event_goal = 0) {
    std::vector<Timed> first, filled;
    for (const Fill& f : runs) {
        first.push_back({f.first, f.longest});
        filled.push_back({f.filled, f.longest});
    }
    report(what + ": first rows", first, goal, event_goal);
    if (!runs.empty()) report(what + ": all " + std::to_string(runs.back().rows) + " rows", filled, 0, event_goal);
}

}  // namespace vamor::bench
