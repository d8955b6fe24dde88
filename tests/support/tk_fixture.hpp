// A fresh Tk runtime per test, with failures of callbacks collected instead of shown, and a way to
// run the event loop until something has happened.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/http_client.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/styles.hpp"

namespace vamor::client::tk::test {

class TkTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt = std::make_unique<Runtime>();
        rt->set_error_reporter([this](const std::string& message) { failures.push_back(message); });
        install_styles(*rt);
    }
    void TearDown() override { rt.reset(); }

    // Runs the event loop until `done()` holds; false when it still does not after a generous limit
    // (a safety net so that a broken test fails instead of hanging, not a timing check).
    bool pump_until(const std::function<bool()>& done) const {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Processes everything that is pending now (like "update").
    void settle() const { rt->call({"update"}); }

    std::unique_ptr<Runtime> rt;
    std::vector<std::string> failures;
};

// What `call` gives: a data-service call a test makes itself (to seed or to check), made on a thread
// of its own, since the client refuses service calls on the Tk thread. What it throws is thrown here.
template <class Call>
auto off_tk_thread(Call call) {
    return std::async(std::launch::async, std::move(call)).get();
}

// `bytes` written as `file` and attached to record `id` of `type` under `category` as the client
// uploads it; the attachment's id.
inline std::int64_t attach_file(const std::filesystem::path& file, const std::string& bytes, const std::string& type,
                                std::int64_t id, const std::string& category) {
    std::ofstream(file, std::ios::binary) << bytes;
    return off_tk_thread([&] {
        return api().post_multipart("/api/attachments", {{"entity_type", type}, {"entity_id", std::to_string(id)},
                                                         {"category", category}, {"remark", ""}},
                                    file);
    })["id"]
        .get<std::int64_t>();
}

// Calls `fn(path)` once a top-level window titled `title` is on screen; polls from a timer, so it
// works while the code under test waits in a modal loop.
inline void when_shown(Runtime& rt, const std::string& title, std::function<void(const std::string&)> fn,
                       int tries_left = 1500) {
    for (const auto& child : rt.call({"winfo", "children", "."}).elements()) {
        const std::string path = child.text();
        if (rt.call({"winfo", "toplevel", path}).text() == path && rt.call({"wm", "title", path}).text() == title &&
            rt.call({"winfo", "ismapped", path}).text() == "1")
            return fn(path);
    }
    if (tries_left > 0)
        rt.ui().after(20, [&rt, title, fn = std::move(fn), tries_left] { when_shown(rt, title, fn, tries_left - 1); });
}

// The widgets below `path` (itself included), depth first.
inline std::vector<std::string> descendants(const Runtime& rt, const std::string& path) {
    std::vector<std::string> out, stack{path};
    while (!stack.empty()) {
        out.push_back(stack.back());
        stack.pop_back();
        for (const auto& c : rt.call({"winfo", "children", out.back()}).elements()) stack.push_back(c.text());
    }
    return out;
}

// Answers every message box from a timer as it comes up (the code that asked waits in its own loop
// meanwhile): presses `button`, or 确定 on a box without it, and notes the box's title in `titles`,
// which must live as long as the runtime's timers (a fixture member).
inline void answer_message_boxes(Runtime& rt, std::vector<std::string>& titles, const std::string& button = "ok") {
    rt.ui().after(20, [&rt, &titles, button] {
        for (const auto& w : descendants(rt, "."))
            if (w.ends_with(".__tk__messagebox") && rt.call({"winfo", "ismapped", w}).text() == "1") {
                titles.push_back(rt.call({"wm", "title", w}).text());
                const bool has = rt.call({"winfo", "exists", w + "." + button}).text() == "1";
                rt.call({w + "." + (has ? button : std::string("ok")), "invoke"});
                break;
            }
        answer_message_boxes(rt, titles, button);
    });
}

// Presses the button labelled `text` in the window titled `title` as soon as it is shown.
inline void press_when_shown(Runtime& rt, const std::string& title, const std::string& text) {
    when_shown(rt, title, [&rt, text](const std::string& window) {
        for (const auto& w : descendants(rt, window)) {
            const std::string cls = rt.call({"winfo", "class", w}).text();
            if ((cls == "TButton" || cls == "Button") && rt.call({w, "cget", "-text"}).text() == text)
                return void(rt.call({w, "invoke"}));
        }
    });
}

// What the window-wide binding tags (the main window ".", "all", and the classes of top-level
// windows and message boxes) run, as "tag event: script" lines; what outlives a page shows here.
inline std::vector<std::string> window_wide_bindings(const Runtime& rt) {
    std::vector<std::string> out;
    for (const char* tag : {".", "all", "Toplevel", "Dialog"})
        for (const auto& event : rt.call({"bind", tag}).elements())
            out.push_back(std::string(tag) + " " + event.text() + ": " + rt.call({"bind", tag, event}).text());
    std::sort(out.begin(), out.end());
    return out;
}

// The position of the first row in view of treeview `view`.
inline long first_row_in_view(const Runtime& rt, const std::string& view) {
    const double first = std::stod(rt.call({view, "yview"}).elements().at(0).text());
    return std::lround(first * static_cast<double>(rt.call({view, "children", ""}).elements().size()));
}

// Saves the whole virtual screen as `name` (PNG) in $VAMOR_SCREENSHOT_DIR, when that is set.
inline void save_screenshot(Runtime& rt, const std::string& name) {
    const char* dir = std::getenv("VAMOR_SCREENSHOT_DIR");
    if (!dir || !*dir) return;
    std::filesystem::create_directories(dir);
    rt.call({"update"});
    const std::string file = (std::filesystem::path(dir) / name).string();
    const std::string command = "xwd -root -display \"$DISPLAY\" | /usr/bin/convert xwd:- png:'" + file + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace vamor::client::tk::test
