// Message boxes, one at a time. Tk's own message box keeps one window per parent and destroys an
// unanswered one when a second comes, so a report could vanish before it was read and its answer
// go to another caller. Here a box asked for while another waits for its answer waits its turn: it
// comes up when every box asked before it is answered, in the order asked, and each caller gets
// its own box's answer. A box belongs to the window whose button asked for it (see
// acting_window.hpp) and comes up above it, with or without a window manager.
#pragma once

#include <deque>
#include <memory>
#include <string>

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
// page) answers as its cancel button would ("no" for yesno, "ok" for ok).
std::string show_message(Runtime& rt, const MessageBox& box);

// The boxes asked for and not answered yet, in the order asked (one line per runtime).
struct AskedBox;
struct MessageLine {
    std::deque<std::shared_ptr<AskedBox>> waiting;
};

}  // namespace vamor::client::tk
