#include "client/tk/message_box.hpp"

#include "client/tk/runtime.hpp"

namespace vamor::client::tk {

Objv message_box_objv(const MessageBox& box) {
    Objv objv{"tk_messageBox", "-title", box.title, "-message", box.text, "-icon", box.icon, "-type", box.type};
    if (!box.parent.empty()) {
        objv.emplace_back("-parent");
        objv.emplace_back(box.parent);
    }
    if (!box.default_button.empty()) {
        objv.emplace_back("-default");
        objv.emplace_back(box.default_button);
    }
    return objv;
}

std::string show_message(Runtime& rt, const MessageBox& box) { return rt.call(message_box_objv(box)).text(); }

}  // namespace vamor::client::tk
