#include "client/tk/message_box.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "client/tk/runtime.hpp"
#include "client/tk/tcl_error.hpp"

namespace vamor::client::tk {

struct AskedBox {
    MessageBox box;
    std::string window;  // the box's window once shown
    std::optional<std::string> answer;
    // What the box took over while shown, given back when it goes.
    std::string old_focus, old_grab, old_grab_status;
    bool taken_away = false;
};

namespace {

struct Buttons {
    std::vector<std::pair<const char*, const char*>> names;  // answer, Tk's catalogue key
    const char* cancel;                                      // the answer of Escape and of closing
};

Buttons buttons_of(const std::string& type) {
    if (type == "ok") return {{{"ok", "&OK"}}, "ok"};
    if (type == "okcancel") return {{{"ok", "&OK"}, {"cancel", "&Cancel"}}, "cancel"};
    if (type == "yesno") return {{{"yes", "&Yes"}, {"no", "&No"}}, "no"};
    if (type == "yesnocancel") return {{{"yes", "&Yes"}, {"no", "&No"}, {"cancel", "&Cancel"}}, "cancel"};
    if (type == "retrycancel") return {{{"retry", "&Retry"}, {"cancel", "&Cancel"}}, "cancel"};
    if (type == "abortretryignore") return {{{"abort", "&Abort"}, {"retry", "&Retry"}, {"ignore", "&Ignore"}}, "abort"};
    throw std::invalid_argument("unknown message box type: " + type);
}

const char* icon_image(const std::string& icon) {
    if (icon == "error") return "::tk::icons::error";
    if (icon == "question") return "::tk::icons::question";
    if (icon == "warning") return "::tk::icons::warning";
    return "::tk::icons::information";
}

bool exists(const Runtime& rt, const std::string& path) {
    try {
        return !path.empty() && rt.call({"winfo", "exists", path}).text() == "1";
    } catch (const TclError&) {
        return false;
    }
}

// Gives back the focus and grab the box took, and takes its window away (once).
void put_away(Runtime& rt, AskedBox& asked) {
    if (asked.window.empty() || asked.taken_away) return;
    asked.taken_away = true;
    try {
        if (exists(rt, asked.old_focus)) rt.call({"focus", asked.old_focus});
        if (exists(rt, asked.window)) {
            rt.call({"grab", "release", asked.window});
            rt.call({"destroy", asked.window});
        }
        if (exists(rt, asked.old_grab) && rt.call({"winfo", "ismapped", asked.old_grab}).text() == "1")
            rt.call({"grab", asked.old_grab_status == "global" ? "-global" : "set", asked.old_grab});
    } catch (const TclError&) {
        // The application is going away.
    }
}

// The answer only: the window goes when the loop that waits turns again (the caller's own loop, or
// the loop of a box asked for after it), not inside the button's command, as with Tk's own box.
void answer(const std::shared_ptr<AskedBox>& asked, const std::string& choice) {
    if (!asked->answer) asked->answer = choice;
}

// Builds and shows the box's window over the window it belongs to, holding the grab.
void show(Runtime& rt, const std::shared_ptr<AskedBox>& asked) {
    const MessageBox& box = asked->box;
    const Buttons buttons = buttons_of(box.type);
    const std::string parent = rt.acting().owner_for(rt, box.parent);
    const std::string w = (parent == "." ? "" : parent) + ".__tk__messagebox";
    if (exists(rt, w)) rt.call({"destroy", w});

    rt.call({"toplevel", w, "-class", "Dialog", "-background", rt.call({"ttk::style", "lookup", ".", "-background"})});
    asked->window = w;
    rt.call({"wm", "title", w, box.title});
    rt.call({"wm", "iconname", w, "Dialog"});
    if (rt.call({"winfo", "viewable", parent}).text() == "1") rt.call({"wm", "transient", w, parent});
    rt.call({"wm", "attributes", w, "-type", "dialog"});

    const std::string bot = w + ".bot", top = w + ".top";
    rt.call({"ttk::frame", bot});
    rt.call({"grid", "anchor", bot, "center"});
    rt.call({"pack", bot, "-side", "bottom", "-fill", "both"});
    rt.call({"ttk::frame", top});
    rt.call({"pack", top, "-side", "top", "-fill", "both", "-expand", 1});
    rt.call({"ttk::label", w + ".msg", "-anchor", "nw", "-justify", "left", "-text", box.text, "-font",
             "TkCaptionFont", "-wraplength", "3i"});
    rt.call({"ttk::label", w + ".bitmap", "-image", icon_image(box.icon)});
    rt.call({"grid", w + ".bitmap", w + ".msg", "-in", top, "-sticky", "news", "-padx", "2m", "-pady", "2m"});
    rt.call({"grid", "configure", w + ".bitmap", "-sticky", "nw"});
    rt.call({"grid", "columnconfigure", top, 1, "-weight", 1});
    rt.call({"grid", "rowconfigure", top, 0, "-weight", 1});

    const std::string wanted = box.default_button.empty() ? buttons.names.front().first : box.default_button;
    std::string focus = w;
    int column = 0;
    for (const auto& [name, key] : buttons.names) {
        const std::string b = w + "." + name;
        const std::string words = rt.call({"namespace", "eval", "::tk", Obj::list({"::msgcat::mc", key})}).text();
        const std::string command =
            rt.callbacks().add(w, [asked, choice = std::string(name)](const auto&) { answer(asked, choice); });
        rt.call({"ttk::button", b, "-text", words, "-command", Obj::list({command}), "-default",
                 wanted == name ? "active" : "normal"});
        rt.call({"grid", b, "-in", bot, "-row", 0, "-column", column, "-padx", "3m", "-pady", "2m", "-sticky", "ew"});
        rt.call({"grid", "columnconfigure", bot, column++, "-uniform", "buttons"});
        if (wanted == name) focus = b;
    }
    const std::string cancel = w + "." + buttons.cancel;
    rt.call({"wm", "protocol", w, "WM_DELETE_WINDOW", Obj::list({cancel, "invoke"})});
    rt.call({"bind", w, "<Escape>", Obj::list({cancel, "invoke"})});
    // Return presses the button that has the focus (the default one at first).
    rt.call({"bind", w, "<Return>", R"(if {[winfo class %W] in "Button TButton"} {%W invoke})"});

    rt.call({"::tk::PlaceWindow", w, "widget", parent});
    asked->old_focus = rt.call({"focus"}).text();
    asked->old_grab = rt.call({"grab", "current", w}).text();
    if (exists(rt, asked->old_grab)) asked->old_grab_status = rt.call({"grab", "status", asked->old_grab}).text();
    try {
        rt.call({"grab", w});
    } catch (const TclError&) {
        // Another application holds the grab: the box still answers.
    }
    rt.call({"focus", focus});
}

// Takes away the answered boxes at the head of the line and shows the first one still waiting for
// its turn. Every waiting caller's loop calls it after each event: the innermost of them is the
// caller asked last, so the next box comes up although the callers before it cannot run yet.
void serve(Runtime& rt) {
    auto& line = rt.message_line().waiting;
    while (!line.empty()) {
        const std::shared_ptr<AskedBox> front = line.front();
        if (!front->answer && !front->window.empty() && !exists(rt, front->window))
            front->answer = buttons_of(front->box.type).cancel;  // closed with the page that showed it
        if (front->answer) {
            put_away(rt, *front);
            line.pop_front();
            continue;
        }
        if (front->window.empty()) {
            try {
                show(rt, front);
            } catch (const TclError&) {
                front->answer = buttons_of(front->box.type).cancel;
                put_away(rt, *front);
                line.pop_front();
                continue;
            }
        }
        return;
    }
}

}  // namespace

std::string show_message(Runtime& rt, const MessageBox& box) {
    const Buttons buttons = buttons_of(box.type);
    auto asked = std::make_shared<AskedBox>();
    asked->box = box;
    // The window it belongs to is the one acted in when it is asked for, not when its turn comes.
    asked->box.parent = rt.acting().owner_for(rt, box.parent);
    auto& line = rt.message_line().waiting;
    line.push_back(asked);
    rt.wait_until([&] {
        serve(rt);
        return asked->answer.has_value();
    });
    put_away(rt, *asked);
    std::erase(line, asked);
    // Without an answer the application window went first.
    return asked->answer.value_or(buttons.cancel);
}

}  // namespace vamor::client::tk
