// A main page signed in against the real service on a temporary SQLite file, with every message
// box answered (OK, or the next queued yes/no) and kept as "title|text".
#pragma once

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "client/http_client.hpp"
#include "client/shell/main_page.hpp"
#include "support/api_fixture.hpp"
#include "support/register_helpers.hpp"
#include "support/tk_fixture.hpp"

namespace vamor::client::tk::test {

// Runs a main page in the test process against a service on a local port, and lets a timer answer
// the message boxes, which would otherwise block the test. SetUp points the client at the server,
// signs in as staff and starts the timer; a test may call open_page again to change user. The
// timer records each box it answers in boxes, where box_shown looks for it, and takes its replies
// to questions from answers. The remaining helpers find widgets by class, title or text and read
// them through Tk calls.
class MainPageTest : public TkTest {
protected:
    void SetUp() override {
        TkTest::SetUp();
        // The port is known only once the server is running, so the address is built here and not
        // fixed.
        api().set_base("http://127.0.0.1:" + std::to_string(server.port()));
        rt->call({"wm", "geometry", ".", "1366x728+0+0"});
        open_page(vamor::test::As::staff);
        answer_boxes();
    }
    void TearDown() override {
        // The first failure is read only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(failures.empty()) << failures.front();
        // The page goes before the base class takes Tk down, because its widgets belong to that
        // interpreter.
        page.reset();
        api().set_token("");
        TkTest::TearDown();
    }

    void open_page(vamor::test::As as) {
        // The old page is destroyed before the token changes, so two pages for different users
        // never exist side by side.
        page.reset();
        api().set_token(server.token(as));
        page = std::make_unique<MainPage>(rt->root(), server.user_record(as));
        page->widget().pack({"-fill", "both", "-expand", 1});
        settle();
    }

    void answer_boxes() {
        // A one-shot timer that sets itself again at the end of each run, so boxes are looked for
        // about every 20 ms while the event loop turns, including the loop a box runs while it
        // waits.
        rt->ui().after(20, [this] {
            for (const auto& box : descendants(*rt, "."))
                if (box.size() >= 17 && box.compare(box.size() - 17, 17, ".__tk__messagebox") == 0 &&
                    rt->call({"winfo", "ismapped", box}).text() == "1") {
                    // Recorded before the button is pressed, since the box and its text may be
                    // gone afterwards.
                    boxes.push_back(rt->call({"wm", "title", box}).text() + "|" + rt->call({box + ".msg", "cget", "-text"}).text());
                    std::string button = box + ".ok";
                    // A box without an OK button is a question. It takes the next queued answer,
                    // or yes when the queue is empty; notices leave the queue untouched.
                    if (rt->call({"winfo", "exists", button}).text() != "1") {
                        button = box + "." + (answers.empty() ? "yes" : answers.front());
                        if (!answers.empty()) answers.pop_front();
                    }
                    rt->call({button, "invoke"});
                    // One box per run: the paths were gathered before the press and may no longer
                    // exist.
                    break;
                }
            answer_boxes();
        });
    }
    ::testing::AssertionResult box_shown(const std::string& entry) {
        // The whole record since the start of the test is searched, so an equal box from an
        // earlier step also counts.
        if (pump_until([&] { return std::find(boxes.begin(), boxes.end(), entry) != boxes.end(); }))
            return ::testing::AssertionSuccess();
        std::string seen;
        for (const auto& b : boxes) seen += "\n  " + b;
        return ::testing::AssertionFailure() << "no box " << entry << "; boxes shown:" << seen;
    }

    // The mapped top-level window titled `title`, or "".
    std::string window(const std::string& title) {
        // The toplevel check comes first because wm title raises an error for a path that is not a
        // top-level window.
        for (const auto& w : descendants(*rt, "."))
            if (rt->call({"winfo", "toplevel", w}).text() == w && rt->call({"wm", "title", w}).text() == title &&
                rt->call({"winfo", "ismapped", w}).text() == "1")
                return w;
        return {};
    }
    bool gone(const std::string& path) {
        return pump_until([&] { return rt->call({"winfo", "exists", path}).text() == "0"; });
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
    // The button labelled `text` below `path` ("" when there is none).
    std::string button(const std::string& path, const std::string& text) {
        for (const auto& w : descendants(*rt, path)) {
            const std::string cls = rt->call({"winfo", "class", w}).text();
            // The class is checked before the text is read, since some widget classes have no
            // -text option and cget would fail on them.
            if ((cls == "Button" || cls == "TButton") && rt->call({w, "cget", "-text"}).text() == text) return w;
        }
        return {};
    }
    void press(const std::string& path, const std::string& text) {
        const std::string b = button(path, text);
        ASSERT_FALSE(b.empty()) << text;
        rt->call({b, "invoke"});
    }
    // The label texts below `path`.
    std::vector<std::string> labels(const std::string& path) {
        std::vector<std::string> out;
        for (const auto& w : of_class(path, "Label")) out.push_back(rt->call({w, "cget", "-text"}).text());
        return out;
    }
    bool shows(const std::string& path, const std::string& text) {
        return pump_until([&] {
            const auto all = labels(path);
            return std::find(all.begin(), all.end(), text) != all.end();
        });
    }
    // The rows of the treeview below `path` as their values joined by "|".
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
    std::string page_view(const std::string& kind) {
        const auto views = of_class(page->pages.at(kind).path(), "Treeview");
        return views.empty() ? std::string() : views.front();
    }

    vamor::test::ApiServer server;
    std::unique_ptr<MainPage> page;
    std::vector<std::string> boxes;
    std::deque<std::string> answers;  // "yes" / "no" for the next questions
};

}  // namespace vamor::client::tk::test
