#include "client/tk/fit.hpp"

#include <algorithm>
#include <cstdio>

#include "client/tk/runtime.hpp"
#include "client/tk/tcl_error.hpp"

namespace vamor::client::tk {
namespace {

int number(const Runtime& rt, std::initializer_list<Obj> words) {
    try {
        return std::stoi(rt.call(words).text());
    } catch (const std::exception&) {
        return 0;
    }
}

// How often and how far apart grow_to_content looks at a window's content.
constexpr int kLooks = 4, kSettleMs = 40;

int option_pixels(const Widget& w, const char* option) {
    try {
        return std::stoi(w.rt().call({"winfo", "pixels", w.path(), w.cget(option)}).text());
    } catch (const std::exception&) {
        return 0;  // a widget without that option
    }
}

}  // namespace

int text_width(const Runtime& rt, const Obj& font, std::string_view text) {
    return number(rt, {"font", "measure", font, text});
}

int line_height(const Runtime& rt, const Obj& font) { return number(rt, {"font", "metrics", font, "-linespace"}); }

Widget min_box(const Widget& parent, int width, int height) {
    Widget box = create(parent, "frame",
                        {"-width", width, "-height", height, "-background", parent.cget("-background"),
                         "-highlightthickness", 0, "-borderwidth", 0});
    const Runtime& rt = parent.rt();
    rt.call({"grid", "columnconfigure", box.path(), 0, "-minsize", width, "-weight", 1});
    rt.call({"grid", "rowconfigure", box.path(), 0, "-minsize", height, "-weight", 1});
    return box;
}

void fill_box(const Widget& box, const Widget& content, int need_width) {
    const Runtime& rt = box.rt();
    content.grid({"-in", box.path(), "-row", 0, "-column", 0, "-sticky", "nsew"});
    const int now = number(rt, {"grid", "columnconfigure", box.path(), 0, "-minsize"});
    if (need_width > now) rt.call({"grid", "columnconfigure", box.path(), 0, "-minsize", need_width});
}

void widen_box(const Widget& content, int need_width) {
    const Runtime& rt = content.rt();
    const std::string box = rt.call({"winfo", "parent", content.path()}).text();
    if (need_width > number(rt, {"grid", "columnconfigure", box, 0, "-minsize"}))
        rt.call({"grid", "columnconfigure", box, 0, "-minsize", need_width});
}

void wrap_to_width(const Widget& label) {
    // The text may use the width less the label's own frame on both sides.
    const int frame = 2 * (option_pixels(label, "-padx") + option_pixels(label, "-borderwidth") +
                           option_pixels(label, "-highlightthickness"));
    // A narrower label re-wraps at once (its text must not be cut); a wider one only when it gained
    // more than kWrapSlack pixels. Equal grid columns hand a spare pixel to one of them by what they
    // ask for, and a line that fits exactly at one width and breaks at the next changes what its
    // column asks for: re-wrapping at every pixel passed that pixel back and forth without end.
    constexpr int kWrapSlack = 4;
    label.bind(
        "<Configure>",
        [label, frame](const std::vector<std::string>& size) {
            const int wrap = std::max(1, std::stoi(size.at(0)) - frame);
            int now = 0;
            try {
                now = std::stoi(label.cget("-wraplength"));
            } catch (const std::exception&) {
            }
            if (now <= 0 || wrap < now || wrap > now + kWrapSlack) label.configure({"-wraplength", wrap});
        },
        "%w");
}

namespace {

// One step of grow_to_content; true when the window had to grow.
bool grow_step(const Widget& window, bool heights, int margin) {
    Runtime& rt = window.rt();
    const std::string& w = window.path();
    // A size set since the last layout (a dialog grown to its form) first takes effect: read
    // before it, the old size would be written back.
    rt.call({"update", "idletasks"});
    int width = 0, height = 0, x = 0, y = 0;
    if (std::sscanf(rt.call({"wm", "geometry", w}).text().c_str(), "%dx%d+%d+%d", &width, &height, &x, &y) != 4)
        return false;
    const int screen_w = number(rt, {"winfo", "screenwidth", w});
    const int screen_h = number(rt, {"winfo", "screenheight", w});
    const int want_w = std::max(width, std::min(number(rt, {"winfo", "reqwidth", w}), screen_w - 2 * margin));
    const int want_h = !heights ? height
                                : std::max(height, std::min(number(rt, {"winfo", "reqheight", w}), screen_h - 2 * margin));
    if (want_w == width && want_h == height) return false;
    // The same centre, inside the screen.
    x = std::clamp(x - (want_w - width) / 2, 0, std::max(0, screen_w - want_w));
    y = std::clamp(y - (want_h - height) / 2, 0, std::max(0, screen_h - want_h));
    rt.call({"wm", "geometry", w,
             std::to_string(want_w) + "x" + std::to_string(want_h) + "+" + std::to_string(x) + "+" + std::to_string(y)});
    return true;
}

// Content settles over a few turns of the loop (a scrolling area learns its content's size only
// after that content was laid out): look again until a look finds nothing to grow.
void grow_until_settled(const Widget& window, bool heights, int margin, int looks_left) {
    window.rt().ui().defer(
        [window, heights, margin, looks_left] {
            if (!window.exists()) return;
            const bool grew = grow_step(window, heights, margin);
            if (looks_left > 1)
                window.rt().ui().after(grew ? 0 : kSettleMs,
                                       [window, heights, margin, looks_left] {
                                           grow_until_settled(window, heights, margin, looks_left - 1);
                                       },
                                       window.life());
        },
        window.life());
}

}  // namespace

void grow_to_content(const Widget& window, bool heights, int margin) {
    grow_until_settled(window, heights, margin, kLooks);
}

}  // namespace vamor::client::tk
