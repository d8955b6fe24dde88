// The administration pages on a real main page over the real service: signed in as an
// administrator, with this PC's hooks as the desktop window fills them (but for signing out, which
// the tests count, and the page's own update checks, which stay off), file dialogs answered by the test, and the dialogs' inputs found in the order
// they were made.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "client/app/main_page_hooks.hpp"
#include "gui/households_residents/register_gui_fixture.hpp"
#include "support/test_storage.hpp"

namespace vamor::client::tk::test {

using vamor::test::As;
using vamor::test::exec;

class AdminGuiTest : public RegisterGuiTest {
protected:
    void SetUp() override {
        RegisterGuiTest::SetUp();
        sign_in(As::admin);
        // The file dialogs give what the test put in ::answer_path (empty: cancelled).
        rt->call({"set", "::answer_path", ""});
        rt->call({"set", "::offered", ""});
        rt->call({"proc", "tk_getSaveFile", "args", "lappend ::offered $args; return $::answer_path"});
        rt->call({"proc", "tk_getOpenFile", "args", "lappend ::offered $args; return $::answer_path"});
    }
    void TearDown() override {
        api().set_portal_unlock("");
        RegisterGuiTest::TearDown();
    }
    // A new main page for `as` (extra fields of the user record from `extra`), hooks filled.
    void sign_in(As as, const Json& extra = Json::object()) {
        Json user = server.user_record(as);
        for (const auto& [k, v] : extra.items()) user[k] = v;
        sign_in_as(server.token(as), user);
    }
    // A new main page for the user record `user` signed in with `token`, hooks filled.
    void sign_in_as(const std::string& token, const Json& user) {
        page.reset();
        api().set_token(token);
        page = std::make_unique<MainPage>(rt->root(), user);
        install_local_hooks(*page);
        page->hooks.sign_out = [this] {
            ++signed_out;
            api().set_token("");
            api().set_portal_unlock("");
        };
        // The update checks the page starts by itself (the prompt 3.5 s after sign-in, the quiet
        // check after 20 s) stay off: a newer release a test publishes would otherwise come up in
        // the middle of it. A test about them runs the check itself; 检查更新 still asks.
        page->hooks.run_check_async = nullptr;
        page->hooks.check_for_updates = [asked = std::move(page->hooks.check_for_updates)](bool quiet) {
            if (!quiet && asked) asked(quiet);
        };
        page->widget().pack({"-fill", "both", "-expand", 1});
        settle();
    }
    void answer_file(const std::string& path) { rt->call({"set", "::answer_path", path}); }

    // The dialog titled `title` once it is shown.
    std::string dialog(const std::string& title) {
        std::string w;
        pump_until([&] {
            w = window_titled(title);
            return !w.empty() && rt->call({"winfo", "ismapped", w}).text() == "1";
        });
        return w;
    }
    // The entries and choices of `window` in the order they were made.
    std::vector<std::string> inputs(const std::string& window) {
        std::vector<std::string> out;
        for (const auto& w : descendants_in_order(window)) {
            const std::string cls = rt->call({"winfo", "class", w}).text();
            if (cls == "TEntry" || cls == "TCombobox") out.push_back(w);
        }
        return out;
    }
    std::vector<std::string> descendants_in_order(const std::string& path) {
        std::vector<std::string> out{path};
        for (const auto& c : rt->call({"winfo", "children", path}).elements()) {
            const auto below = descendants_in_order(c.text());
            out.insert(out.end(), below.begin(), below.end());
        }
        return out;
    }
    // Types `values` into the inputs of `window`, in order ("" leaves one as it is... set empty).
    void type_into(const std::string& window, const std::vector<std::string>& values) {
        const auto fields = inputs(window);
        ASSERT_GE(fields.size(), values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (rt->call({"winfo", "class", fields[i]}).text() == "TCombobox") {
                rt->call({fields[i], "set", values[i]});
                rt->call({"event", "generate", fields[i], "<<ComboboxSelected>>"});
            } else {
                rt->call({fields[i], "delete", 0, "end"});
                rt->call({fields[i], "insert", 0, values[i]});
            }
        }
    }
    std::string input_text(const std::string& window, std::size_t i) { return rt->call({inputs(window).at(i), "get"}).text(); }
    // Clicks the check box labelled `text` in `window`.
    void toggle(const std::string& window, const std::string& text) {
        for (const auto& w : descendants(*rt, window))
            if (rt->call({"winfo", "class", w}).text() == "TCheckbutton" && rt->call({w, "cget", "-text"}).text() == text)
                return void(rt->call({w, "invoke"}));
        ADD_FAILURE() << "no check box " << text;
    }
    // Presses `button` of `window` and waits until the window is gone or a box was added.
    void press(const std::string& window, const std::string& button) {
        const std::size_t before = boxes.size();
        invoke_button(window, button);
        pump_until([&] { return gone(window) || boxes.size() > before; });
    }
    bool shows(const std::string& entry) { return box_shown(entry); }
    // The page `kind` shown, its loader's answer in.
    void open(const std::string& kind) {
        ASSERT_TRUE(page->show_kind(kind));
        settle();
    }
    // The rows of the page's table once `ready(rows)` holds.
    std::vector<std::string> rows_when(const std::string& kind, const std::function<bool(const std::vector<std::string>&)>& ready) {
        std::vector<std::string> rows;
        pump_until([&] {
            rows = rows_of(page_view(kind));
            return ready(rows);
        });
        return rows;
    }
    // Selects row `item` of the page's table.
    void select(const std::string& kind, const std::string& item) { rt->call({page_view(kind), "selection", "set", item}); }

    int signed_out = 0;
};

}  // namespace vamor::client::tk::test
