// Message boxes, one at a time. Tk's own message box keeps one window per parent and destroys an
// unanswered one when a second comes, so a report could vanish before it was read and its answer
// go to another caller. Here a box asked for while another waits for its answer waits its turn: it
// comes up when every box asked before it is answered, in the order asked, and each caller gets
// its own box's answer. A box that only informs ("ok") and must wait its turn does not hold its
// caller: it is queued and the caller goes on. A box the same as one waiting or shown is not asked
// again. A box belongs to the window whose button asked for it (see acting_window.hpp) and comes
// up above it and above every window of the program (an always-on-top one too), with or without a
// window manager; it takes the keyboard (unless another program has it) and keeps it until
// answered (see input_holders.hpp).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "client/tk/lifetime.hpp"

namespace vamor::client::tk {

class Runtime;

struct MessageBox {
    std::string title;
    std::string text;
    std::string icon = "info";  // info | warning | error | question
    std::string type = "ok";    // ok | okcancel | yesno | yesnocancel | retrycancel | abortretryignore
    std::string parent;         // a widget of the window it belongs to; "" = the window the clerk acts in
    std::string default_button{};  // the answer Enter gives ("no" …); "" = the first button
};

// Shows `box` once its turn has come and waits (running the event loop) for the answer: "ok",
// "cancel", "yes", "no", … A box whose window goes without an answer (its window closed with the
// page) answers as its cancel button would ("no" for yesno, "ok" for ok). An "ok" box asked for
// while another box waits returns "ok" at once and comes up in its turn. When a box with the same
// title, text, icon and type waits or is shown already, no second one comes up: the caller gets
// that box's answer ("ok" at once for an "ok" box).
std::string show_message(Runtime& rt, const MessageBox& box);

// Asks `box` as a yes/no question whose 是 deletes, purges, clears, overwrites or replaces
// something: Enter answers 否, so that only a deliberate 是 destroys. Every such question is asked
// through here. True for 是.
inline bool ask_to_destroy(Runtime& rt, MessageBox box) {
    box.type = "yesno";
    box.default_button = "no";
    return show_message(rt, box) == "yes";
}

// Whether a box with the same title, text, icon and type waits or is shown (show_message would
// bring no second one).
bool asked_already(Runtime& rt, const MessageBox& box);

// Takes the boxes asked for and not shown yet out of the line (a session that ends drops what it
// had queued): a caller waiting for one gets its cancel answer ("no" for yesno, "ok" for ok). A
// box shown already stays until answered.
void drop_waiting_boxes(Runtime& rt);

// `text` broken into lines that fit a box's text, each number kept with the words beside it (see
// client/line_breaks.hpp): for a box whose counts must read whole however long its text.
std::string lines_for_box(Runtime& rt, std::string_view text);

// Runs `fn` once nothing waits for the clerk's answer: no box asked for and unanswered, no window
// holding the input (a form, a file dialog, see InputHolders::holding), and no window staying above
// the others (the full-screen 统计大屏, which what comes up would hide behind). On the next turn of the loop when that holds
// already; else as soon as it does (looked at a few times a second), after the ones put off
// before it. What the program brings up by itself (not at the clerk's click) goes through here,
// so that it never comes up over what the clerk is answering. Dropped when `owner` dies first.
void when_nothing_waits(Runtime& rt, std::function<void()> fn, LifeToken owner = {});

// The boxes asked for and not taken away yet, in the order asked, and what waits until nothing
// waits for the clerk (one line per runtime).
struct AskedBox;
struct MessageLine {
    std::deque<std::shared_ptr<AskedBox>> waiting;
    struct PutOff {
        std::function<void()> fn;
        LifeToken owner;
    };
    std::deque<PutOff> put_off;
    bool looking_again = false;  // a timer looks at `put_off` again
};

}  // namespace vamor::client::tk
