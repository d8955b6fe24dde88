/*
 * Draws and adjusts small Tk widgets by calling Tcl commands through the runtime a widget carries,
 * and keeps no state between calls. Children are looked up with winfo at the moment of the call,
 * so widgets added later are not covered. Text cutting works differently: it leaves a handler on
 * the widget, which measures the text again when Tk reports a new size.
 */
#include "client/pages/village_affairs/figure_widgets.hpp"

#include <algorithm>

#include "client/look.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/frames.hpp"
#include "client/tk/runtime.hpp"
#include "common/text.hpp"

namespace vamor::client {

void clickable(const tk::Widget& w, const std::function<void()>& fn) {
    w.configure({"-cursor", "hand2"});
    w.bind("<Button-1>", [fn](const std::vector<std::string>&) { fn(); });
    for (const auto& child : w.rt().call({"winfo", "children", w.path()}).elements())
        clickable(tk::Widget(w.rt(), child.text()), fn);
}

tk::Widget bar_track(const tk::Widget& parent, int span, int height, int length, const std::string& track,
                     const std::string& fill, const std::string& surface) {
    tk::Widget canvas = tk::create(parent, "canvas", {"-width", span, "-height", height, "-background", color(surface),
                                                      "-highlightthickness", 0, "-borderwidth", 0});
    const auto rounded = [&](int x1, const std::string& colour) {
        tk::Objv points;
        for (const int p : tk::rounded_rect_points(0, 0, x1, height - 1, height / 2)) points.emplace_back(p);
        canvas.call({"create", "polygon", tk::Obj::list(points), "-smooth", 1, "-fill", color(colour), "-outline", ""});
    };
    rounded(span - 1, track);
    // At least 1 pixel, so a tiny figure still leaves a mark, and at most the whole track: with
    // span 200, length 0 ends at x 0 and length 500 at x 199.
    rounded(std::clamp(length, 1, span) - 1, fill);
    return canvas;
}

void elide_to_width(const tk::Widget& w, const std::string& text, const std::string& tail) {
    tk::Runtime& rt = w.rt();
    const auto pixels = [&](const char* option) { return std::stoi(rt.call({"winfo", "pixels", w.path(), w.cget(option)}).text()); };
    // Both sides count: padding 4, border 1 and highlight 0 take 2 * 5 = 10 pixels, so a widget
    // 100 wide has room for 90.
    const int frame = 2 * (pixels("-padx") + pixels("-borderwidth") + pixels("-highlightthickness"));
    const std::size_t length = u8_length(text);
    w.configure({"-text", text + tail});
    w.bind(
        "<Configure>",
        [w, text, tail, frame, length](const std::vector<std::string>& size) {
            const int room = std::stoi(size.at(0)) - frame;
            const tk::Obj font = w.rt().call({w.path(), "cget", "-font"});
            const auto fits = [&](const std::string& s) { return tk::text_width(w.rt(), font, s) <= room; };
            std::string shown = text + tail;
            if (!fits(shown)) {
                // The longest beginning of the text that fits with the mark and the tail.
                std::size_t lo = 0, hi = length;
                while (lo < hi) {
                    // Rounding up lets lo = mid move forward: with lo 3 and hi 4, mid is 4, while
                    // rounding down would give 3 and loop for ever.
                    const std::size_t mid = (lo + hi + 1) / 2;
                    if (fits(u8_substr(text, 0, mid) + "…" + tail))
                        lo = mid;
                    else
                        hi = mid - 1;
                }
                shown = u8_substr(text, 0, lo) + "…" + tail;
            }
            // An unchanged text is not set again, since setting it can resize the widget and call
            // this handler once more.
            if (shown != w.cget("-text")) w.configure({"-text", shown});
        },
        "%w");
}

void clear_children(const tk::Widget& w) {
    for (const auto& child : w.rt().call({"winfo", "children", w.path()}).elements()) w.rt().call({"destroy", child});
}

}  // namespace vamor::client
