// A real main page over the real service on a temporary SQLite file, for the dialogs of the
// household register: every message box is noted as "title|text" and answered (questions "是"
// unless the test says otherwise for a title, "enter" pressing the Return key, "hold" leaving it
// to the test), and windows, texts and buttons are found by what they show.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/http_client.hpp"
#include "client/shell/main_page.hpp"
#include "support/api_fixture.hpp"
#include "support/register_helpers.hpp"
#include "support/tk_fixture.hpp"

namespace vamor::client::tk::test {

class RegisterGuiTest : public TkTest {
protected:
    void SetUp() override {
        TkTest::SetUp();
        api().set_base("http://127.0.0.1:" + std::to_string(server.port()));
        rt->call({"wm", "geometry", ".", "1366x728+0+0"});
        open_page(vamor::test::As::staff);
        answer_boxes();
    }
    // A new main page signed in as `as`.
    void open_page(vamor::test::As as) {
        page.reset();
        api().set_token(server.token(as));
        page = std::make_unique<MainPage>(rt->root(), server.user_record(as));
        page->widget().pack({"-fill", "both", "-expand", 1});
        settle();
    }
    void TearDown() override {
        EXPECT_TRUE(failures.empty()) << failures.front();
        page.reset();
        api().set_token("");
        TkTest::TearDown();
    }

    // Answers every message box as it appears: "yes" (or answers[title]) where there is a choice;
    // one whose answers[title] is "hold" waits for the test.
    void answer_boxes() {
        rt->ui().after(20, [this] {
            const std::string box = ".__tk__messagebox";
            for (const auto& w : descendants(*rt, "."))
                if (w.size() >= box.size() && w.compare(w.size() - box.size(), box.size(), box) == 0 &&
                    rt->call({"winfo", "ismapped", w}).text() == "1") {
                    const std::string title = rt->call({"wm", "title", w}).text();
                    const auto it = answers.find(title);
                    const std::string wanted = it != answers.end() ? it->second : "yes";
                    if (wanted == "hold") continue;  // the test answers it itself
                    boxes.push_back(title + "|" + rt->call({w + ".msg", "cget", "-text"}).text());
                    if (wanted == "enter") {
                        // A real Return key: the box has the keyboard focus, as a window manager gives
                        // it to a window that opens, and the key goes to what holds it there. Tk
                        // hands the focus to the default button once that is mapped: wait for it.
                        const std::string held = rt->call({"focus", "-lastfor", w}).text();
                        if (held == w && ++return_waits < 50) {
                            boxes.pop_back();  // noted when it is answered
                            break;
                        }
                        return_waits = 0;
                        rt->call({"focus", "-force", held});
                        const std::string target = rt->call({"focus"}).text();
                        const std::string id = rt->call({"winfo", "id", w}).text();
                        if (target.empty() || rt->call({"winfo", "toplevel", target}).text() != w || id == returned_to) {
                            ADD_FAILURE() << "Return on " << title << " answers nothing";
                            rt->call({w + ".no", "invoke"});
                            break;
                        }
                        returned_to = id;
                        return_pressed = target;
                        for (const char* event : {"<KeyPress>", "<KeyRelease>"})
                            rt->call({"event", "generate", target, event, "-keysym", "Return"});
                        break;
                    }
                    const std::string button = rt->call({"winfo", "exists", w + "." + wanted}).text() == "1" ? wanted : "ok";
                    rt->call({w + "." + button, "invoke"});
                    break;
                }
            answer_boxes();
        });
    }
    ::testing::AssertionResult box_shown(const std::string& entry) {
        if (pump_until([&] { return std::find(boxes.begin(), boxes.end(), entry) != boxes.end(); }))
            return ::testing::AssertionSuccess();
        std::string seen;
        for (const auto& b : boxes) seen += "\n  " + b;
        return ::testing::AssertionFailure() << "no box " << entry << "; boxes shown:" << seen;
    }
    // Runs `ask`, which asks the question `entry` ("title|text"), and answers it with the Return
    // key: success when the key pressed 否.
    ::testing::AssertionResult return_says_no(const std::string& entry, const std::function<void()>& ask) {
        const std::string title = entry.substr(0, entry.find('|'));
        const auto before = answers.find(title);
        const std::optional<std::string> kept = before == answers.end() ? std::nullopt : std::optional(before->second);
        answers[title] = "enter";
        return_pressed.clear();
        const auto times = [&] { return std::count(boxes.begin(), boxes.end(), entry); };
        const auto before_times = times();
        ask();
        const bool shown = pump_until([&] { return times() > before_times; });
        if (kept)
            answers[title] = *kept;
        else
            answers.erase(title);
        if (!shown) {
            std::string seen;
            for (const auto& b : boxes) seen += "\n  " + b;
            return ::testing::AssertionFailure() << "no new box " << entry << "; boxes shown:" << seen;
        }
        if (!return_pressed.ends_with(".no")) return ::testing::AssertionFailure() << entry << ": Return pressed " << return_pressed;
        return ::testing::AssertionSuccess();
    }

    // Every text of labels, buttons and check boxes below `window`.
    std::vector<std::string> texts(const std::string& window) {
        std::vector<std::string> out;
        for (const auto& w : descendants(*rt, window)) {
            const std::string cls = rt->call({"winfo", "class", w}).text();
            if (cls == "Label" || cls == "Button" || cls == "TButton" || cls == "TLabel" || cls == "TCheckbutton")
                out.push_back(rt->call({w, "cget", "-text"}).text());
        }
        return out;
    }
    bool has_text(const std::string& window, const std::string& text) {
        const auto all = texts(window);
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    bool wait_text(const std::string& window, const std::string& text) {
        return pump_until([&] { return rt->call({"winfo", "exists", window}).text() == "1" && has_text(window, text); });
    }
    // The first of windows_titled(prefix), "" without one.
    std::string window_titled(const std::string& prefix) {
        const auto all = windows_titled(prefix);
        return all.empty() ? std::string() : all.front();
    }
    // The top-level windows whose title begins with `prefix`.
    std::vector<std::string> windows_titled(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& child : rt->call({"winfo", "children", "."}).elements())
            if (rt->call({"winfo", "toplevel", child}).text() == child.text() &&
                rt->call({"wm", "title", child}).text().rfind(prefix, 0) == 0)
                out.push_back(child.text());
        return out;
    }
    // A double click on row `item` of table `view` (Tk generates none: the binding runs with a point
    // inside the row).
    void double_click(const std::string& view, const std::string& item) {
        rt->call({view, "see", item});
        rt->call({view, "selection", "set", item});
        settle();
        const auto box = rt->call({view, "bbox", item}).elements();
        const std::string x = std::to_string(std::stoi(box.at(0).text()) + 4), y = std::to_string(std::stoi(box.at(1).text()) + 4);
        rt->call({"uplevel", "#0", rt->call({"string", "map", tk::Obj::list({"%x", x, "%y", y}), rt->call({"bind", view, "<Double-1>"})})});
        settle();
    }
    bool gone(const std::string& window) { return rt->call({"winfo", "exists", window}).text() == "0"; }
    void invoke_button(const std::string& window, const std::string& text) {
        for (const auto& w : descendants(*rt, window)) {
            const std::string cls = rt->call({"winfo", "class", w}).text();
            if ((cls == "Button" || cls == "TButton") && rt->call({w, "cget", "-text"}).text() == text)
                return void(rt->call({w, "invoke"}));
        }
        ADD_FAILURE() << "no button " << text;
    }
    // The rows of treeview `view` as their values joined by "|".
    std::vector<std::string> rows_of(const std::string& view) {
        std::vector<std::string> out;
        for (const auto& item : rt->call({view, "children", ""}).elements()) {
            std::string joined;
            for (const auto& v : rt->call({view, "item", item.text(), "-values"}).elements())
                joined += (joined.empty() ? "" : "|") + v.text();
            out.push_back(joined);
        }
        return out;
    }
    // The widgets of class `cls` below `path`, in the order they were made.
    std::vector<std::string> of_class(const std::string& path, const std::string& cls) {
        std::vector<std::string> out;
        if (rt->call({"winfo", "class", path}).text() == cls) out.push_back(path);
        for (const auto& child : rt->call({"winfo", "children", path}).elements()) {
            const auto below = of_class(child.text(), cls);
            out.insert(out.end(), below.begin(), below.end());
        }
        return out;
    }
    // The table of page `kind`.
    std::string page_view(const std::string& kind) { return of_class(page->pages.at(kind).path(), "Treeview").at(0); }
    // Picks `value` in a combo box as a user does.
    void pick(const tk::ComboBox& combo, const std::string& value) {
        combo.set(value);
        rt->call({"event", "generate", combo.widget().path(), "<<ComboboxSelected>>"});
    }

    vamor::test::ApiServer server;
    std::unique_ptr<MainPage> page;
    std::vector<std::string> boxes;
    std::map<std::string, std::string> answers;  // message-box title -> button ("yes", "no", "ok"), "enter" or "hold"
    std::string returned_to;  // the window of the last box that was sent the Return key
    std::string return_pressed;  // the widget that key went to (the box's button that has the focus)
    int return_waits = 0;     // turns spent waiting for that box's focus
};

}  // namespace vamor::client::tk::test
