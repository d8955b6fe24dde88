/*
 * Supplies labels, a footer bar, a window size and a notice to the resident and dossier windows.
 * The two label helpers pack what they create from the top down, so the order of calls is the
 * order on screen.
 */
#include "client/pages/households_residents/window_parts.hpp"

#include <algorithm>

#include "client/look.hpp"
#include "client/pages/households_residents/household_windows.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client {

tk::Widget section(const tk::Widget& parent, const std::string& text) {
    tk::Widget l = tk::create(parent, "label",
                              {"-text", text, "-font", parent.rt().font(font(14, "bold")), "-foreground",
                               color("accent"), "-background", parent.cget("-background"), "-anchor", "w"});
    l.pack({"-side", "top", "-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({14, 4})});
    return l;
}

tk::Widget text_line(const tk::Widget& parent, const std::string& text, const std::string& fg, int size, int wrap) {
    tk::Widget l = tk::create(parent, "label",
                              {"-text", text, "-font", parent.rt().font(font(size)), "-foreground", color(fg),
                               "-background", parent.cget("-background"), "-anchor", "w", "-justify", "left",
                               "-wraplength", wrap});
    l.pack({"-side", "top", "-anchor", "w", "-padx", 12, "-pady", 1});
    return l;
}

tk::FlowRow action_bar(const DialogShell& shell) {
    const tk::Widget footer = dialog_footer(shell.card);
    tk::Runtime& rt = footer.rt();
    // Destroying the direct children takes their descendants along. Handles to earlier footer
    // widgets are dead afterwards, so buttons belong on the returned bar.
    for (const auto& child : rt.call({"winfo", "children", footer.path()}).elements()) rt.call({"destroy", child});
    tk::FlowRow bar(footer, 8, 8);
    bar.widget().grid({"-row", 0, "-column", 0, "-sticky", "ew", "-padx", 18, "-pady", 12});
    return bar;
}

std::string card_window_size(MainPage& page) {
    tk::Runtime& rt = page.rt();
    int w = 1280, h = 780;
    try {
        // Lets Tk finish pending layout, so that the sizes read next are current.
        rt.call({"update", "idletasks"});
        const std::string top = rt.call({"winfo", "toplevel", page.widget().path()}).text();
        const int mw = std::stoi(rt.call({"winfo", "width", top}).text());
        const int mh = std::stoi(rt.call({"winfo", "height", top}).text());
        // Tk reports 1 × 1 for a window not laid out yet; the defaults then stay, as they do when
        // a call throws.
        if (mw > 1 && mh > 1) w = std::max(mw, 1100), h = std::max(mh, 700);
    } catch (const std::exception&) {
    }
    // Whole-number arithmetic, multiplied before dividing. A 1000 × 900 main window counts as 1100
    // × 900 and gives "1012x810"; the defaults give "1177x702".
    return std::to_string(w * 92 / 100) + "x" + std::to_string(h * 90 / 100);
}

// If `parent` is already destroyed, the message is shown without an owner, as Tk rejects the path
// of a missing window.
void not_open_yet(const tk::Widget& parent) {
    tk::show_message(parent.rt(), {.title = "提示",
                                   .text = "该功能尚未开放",
                                   .icon = "info",
                                   .type = "ok",
                                   .parent = parent.exists() ? parent.path() : std::string()});
}

}  // namespace vamor::client
