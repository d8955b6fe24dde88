#include "client/tk/behaviour.hpp"

namespace vamor::client::tk {
namespace {

// Tk's own Chinese catalogue answers a yes/no question with 确定/取消; these are the words a
// Chinese desktop uses. No "&": an underlined mnemonic means nothing on a Chinese word.
const char* const kButtonWords[][2] = {{"&OK", "确定"},     {"OK", "确定"},     {"&Cancel", "取消"},
                                       {"Cancel", "取消"}, {"&Yes", "是"},     {"&No", "否"},
                                       {"&Abort", "中止"}, {"&Retry", "重试"}, {"&Ignore", "忽略"}};

}  // namespace

void install_behaviour(const Interp& interp) {
    interp.call({"::msgcat::mclocale", "zh_cn"});
    // Tk loaded its catalogue for the locale of the environment; load the Chinese one too.
    interp.call({"namespace", "eval", "::tk",
                 Obj::list({"::msgcat::mcload", interp.call({"file", "join", interp.call({"set", "::tk_library"}),
                                                             "msgs"})})});
    for (const auto& [source, chinese] : kButtonWords)
        interp.call({"namespace", "eval", "::tk", Obj::list({"::msgcat::mcset", "zh_cn", source, chinese})});

    // Without a class binding the wheel reaches the "all" binding of the scrolling form.
    for (const char* event : {"<MouseWheel>", "<Button-4>", "<Button-5>", "<Shift-MouseWheel>", "<Shift-Button-4>",
                              "<Shift-Button-5>"})
        interp.call({"bind", "TCombobox", event, ""});

    // Ctrl+A selects an entry's whole text, as on other desktops (Tk's own keys go to the start of
    // the line). The combo box copied the entry's class bindings when it was loaded.
    for (const char* cls : {"Entry", "TEntry", "TCombobox"})
        for (const char* event : {"<Control-Key-a>", "<Control-Lock-Key-A>"})
            interp.call({"bind", cls, event, "%W selection range 0 end; %W icursor end; break"});
}

}  // namespace vamor::client::tk
