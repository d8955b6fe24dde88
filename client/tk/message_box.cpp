#include "client/tk/message_box.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <tk.h>

#include "client/line_breaks.hpp"
#include "client/tk/guard.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/tcl_error.hpp"

namespace vamor::client::tk {

struct AskedBox {
    MessageBox box;
    std::string window;  // the box's window once shown
    std::optional<std::string> answer;
    bool taken_away = false;
};

namespace {

// The font of a box's text and the width it wraps at.
constexpr const char* kTextFont = "TkCaptionFont";
constexpr const char* kTextWidth = "3i";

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

// Put-off prompts are looked at again this often while something waits for the clerk.
constexpr int kLookAgainMs = 250;

bool same_box(const MessageBox& a, const MessageBox& b) {
    return a.title == b.title && a.text == b.text && a.icon == b.icon && a.type == b.type;
}

// Not answered, and its window (once shown) not closed without an answer.
bool unanswered(const Runtime& rt, const AskedBox& asked) {
    return !asked.answer && (asked.window.empty() || exists(rt, asked.window));
}

// The box the same as `box` that waits or is shown; null when there is none.
std::shared_ptr<AskedBox> same_asked(Runtime& rt, const MessageBox& box) {
    for (const auto& other : rt.message_line().waiting)
        if (unanswered(rt, *other) && same_box(other->box, box)) return other;
    return nullptr;
}

bool box_waits(Runtime& rt) {
    const auto& line = rt.message_line().waiting;
    return std::any_of(line.begin(), line.end(), [&rt](const auto& asked) { return unanswered(rt, *asked); });
}

// Whether a shown window of the program stays above others (-topmost): a box must then too.
bool topmost_shown(const Runtime& rt) {
    for (const auto& window : rt.call({"wm", "stackorder", "."}).elements())
        if (rt.call({"wm", "attributes", window, "-topmost"}).text() == "1") return true;
    return false;
}

// Nothing waits for the clerk's answer (no box, no window holding the input) and no window stays
// above the others: a window the program brings up by itself would come up behind it (the
// full-screen 统计大屏) while holding the input.
bool nothing_waits(Runtime& rt) {
    if (box_waits(rt) || rt.input_holders().holding(rt)) return false;
    try {
        return !topmost_shown(rt);
    } catch (const TclError&) {
        return true;
    }
}

void serve(Runtime& rt);

// The next box comes up on a later turn of the loop: after the action of the answer just given,
// which may open a window of its own that the box then comes up above.
void serve_later(Runtime& rt) {
    rt.ui().defer([&rt] { serve(rt); });
}

void on_box_window_event(ClientData data, XEvent* event) {
    if (event->type == DestroyNotify) serve_later(*static_cast<Runtime*>(data));
}

// Takes the box's window away (once) and gives the grab and the keyboard back.
void put_away(Runtime& rt, AskedBox& asked) {
    if (asked.window.empty() || asked.taken_away) return;
    asked.taken_away = true;
    try {
        if (exists(rt, asked.window)) {
            rt.call({"grab", "release", asked.window});
            rt.call({"destroy", asked.window});
        }
        rt.input_holders().give_back(rt, asked.window);
    } catch (const TclError&) {
        // The application is going away.
    }
}

// The answer only: the window goes on a later turn of the loop (the caller's own loop, or the loop
// of a box asked for after it, or the next box's turn), not inside the button's command, as with
// Tk's own box.
void answer(Runtime& rt, const std::shared_ptr<AskedBox>& asked, const std::string& choice) {
    if (!asked->answer) asked->answer = choice;
    serve_later(rt);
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
    rt.call({"ttk::label", w + ".msg", "-anchor", "nw", "-justify", "left", "-text", box.text, "-font", kTextFont,
             "-wraplength", kTextWidth});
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
        const std::string command = rt.callbacks().add(
            w, [&rt, asked, choice = std::string(name)](const auto&) { answer(rt, asked, choice); });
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

    // A box nobody waits for is taken away when its window goes, closed with the page that showed it.
    Tcl_Interp* interp = rt.interp().get();
    if (const Tk_Window window = Tk_NameToWindow(interp, w.c_str(), Tk_MainWindow(interp)))
        Tk_CreateEventHandler(window, StructureNotifyMask, on_box_window_event, &rt);
    Tcl_ResetResult(interp);
    if (topmost_shown(rt)) rt.call({"wm", "attributes", w, "-topmost", 1});

    rt.call({"::tk::PlaceWindow", w, "widget", parent});
    rt.input_holders().take(rt, w);  // the box still answers when another application holds the grab
    // In front with the keyboard, also when the window that had it has just gone; not taken from
    // another program.
    give_keyboard(rt, w, focus, true);
}

// Takes away the answered boxes at the head of the line and shows the first one still waiting for
// its turn. Every waiting caller's loop calls it after each event (the innermost of them is the
// caller asked last, so the next box comes up although the callers before it cannot run yet), and
// so does the loop a turn after a box is answered or goes, for the boxes nobody waits for.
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

std::string lines_for_box(Runtime& rt, std::string_view text) {
    const int width = std::stoi(rt.call({"winfo", "pixels", ".", kTextWidth}).text());
    return break_lines(text, width, [&rt](std::string_view line) {
        return std::stoi(rt.call({"font", "measure", kTextFont, std::string(line)}).text());
    });
}

std::string show_message(Runtime& rt, const MessageBox& box) {
    const Buttons buttons = buttons_of(box.type);
    const bool informs = box.type == "ok";
    auto& line = rt.message_line().waiting;
    std::shared_ptr<AskedBox> asked = same_asked(rt, box);
    const bool own = !asked;
    if (own) {
        const bool turn_now = !box_waits(rt);
        asked = std::make_shared<AskedBox>();
        asked->box = box;
        // The window it belongs to is the one acted in when it is asked for, not when its turn comes.
        asked->box.parent = rt.acting().owner_for(rt, box.parent);
        line.push_back(asked);
        if (informs && !turn_now) return "ok";
    } else if (informs) {
        return "ok";
    }
    rt.wait_until([&] {
        if (asked->answer) return true;
        serve(rt);
        return asked->answer.has_value();
    });
    if (own) {
        put_away(rt, *asked);
        std::erase(line, asked);
        if (!line.empty()) serve_later(rt);
    }
    // Without an answer the application window went first.
    return asked->answer.value_or(buttons.cancel);
}

bool asked_already(Runtime& rt, const MessageBox& box) { return same_asked(rt, box) != nullptr; }

void drop_waiting_boxes(Runtime& rt) {
    auto& line = rt.message_line().waiting;
    std::erase_if(line, [](const std::shared_ptr<AskedBox>& asked) {
        if (!asked->window.empty()) return false;
        if (!asked->answer) asked->answer = buttons_of(asked->box.type).cancel;
        return true;
    });
}

namespace {

void look_at_put_off(Runtime& rt);

// Looks at the put-off prompts `ms` from now, once the windows pending then are up (a form that an
// answer just given opened holds the grab by then).
void look_later(Runtime& rt, int ms) {
    auto& line = rt.message_line();
    if (line.looking_again) return;
    line.looking_again = true;
    rt.ui().after(ms, [&rt] {
        rt.ui().defer([&rt] {
            rt.message_line().looking_again = false;
            look_at_put_off(rt);
        });
    });
}

// Brings up the first put-off prompt when nothing waits for the clerk; the next one gets its own
// look, after what this one brought up.
void look_at_put_off(Runtime& rt) {
    auto& put_off = rt.message_line().put_off;
    std::erase_if(put_off, [](const MessageLine::PutOff& p) { return !p.owner.alive(); });
    if (put_off.empty()) return;
    if (!nothing_waits(rt)) return look_later(rt, kLookAgainMs);
    const MessageLine::PutOff next = std::move(put_off.front());
    put_off.pop_front();
    run_guarded(next.fn, rt.ui().reporter());
    if (!put_off.empty()) look_later(rt, 0);
}

}  // namespace

void when_nothing_waits(Runtime& rt, std::function<void()> fn, LifeToken owner) {
    rt.message_line().put_off.push_back({std::move(fn), std::move(owner)});
    look_later(rt, 0);
}

}  // namespace vamor::client::tk
