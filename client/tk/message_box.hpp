// Tk's standard message box, with every text passed as an object.
#pragma once

#include <string>

#include "client/tk/obj.hpp"

namespace vamor::client::tk {

class Runtime;

struct MessageBox {
    std::string title;
    std::string text;
    std::string icon = "info";  // info | warning | error | question
    std::string type = "ok";    // ok | okcancel | yesno | yesnocancel | retrycancel | abortretryignore
    std::string parent;         // path of the window it belongs to; "" = the root
    std::string default_button{};  // the answer Enter gives ("no" …); "" = Tk's first button
};

// The words of the tk_messageBox call for `box`.
Objv message_box_objv(const MessageBox& box);

// Shows `box` and waits (in Tk's own modal loop) for an answer: "ok", "cancel", "yes", "no", …
std::string show_message(Runtime& rt, const MessageBox& box);

}  // namespace vamor::client::tk
