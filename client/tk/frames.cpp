#include "client/tk/frames.hpp"

#include "client/look.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client::tk {

std::vector<int> rounded_rect_points(int x0, int y0, int x1, int y1, int radius) {
    const int r = std::max(0, std::min({radius, (x1 - x0) / 2, (y1 - y0) / 2}));
    // Each corner point doubles as the control point of the smoothed curve around it.
    return {x0 + r, y0, x1 - r, y0, x1, y0, x1, y0 + r, x1, y1 - r, x1, y1, x1 - r, y1,
            x0 + r, y1, x0, y1, x0, y1 - r, x0, y0 + r, x0, y0};
}

RoundedFrame::RoundedFrame(const Widget& parent, const RoundedLook& look) {
    Runtime& rt = parent.rt();
    outer_ = create(parent, "frame", {"-background", color(look.surface), "-highlightthickness", 0, "-borderwidth", 0});
    // Made before the body, so that it stays below it.
    const Widget canvas = create(outer_, "canvas",
                                 {"-background", color(look.surface), "-highlightthickness", 0, "-borderwidth", 0,
                                  "-width", 1, "-height", 1});
    body_ = create(outer_, "frame", {"-background", color(look.fill), "-highlightthickness", 0, "-borderwidth", 0});
    canvas.place({"-x", 0, "-y", 0, "-relwidth", 1, "-relheight", 1});
    body_.grid({"-row", 0, "-column", 0, "-sticky", "nsew", "-padx", look.padding, "-pady", look.padding});
    rt.call({"grid", "columnconfigure", outer_.path(), 0, "-weight", 1});
    rt.call({"grid", "rowconfigure", outer_.path(), 0, "-weight", 1});
    const std::string fill = color(look.fill), border = look.border.empty() ? fill : color(look.border);
    canvas.bind(
        "<Configure>",
        [canvas, fill, border, radius = look.radius, bw = look.border_width](const std::vector<std::string>& size) {
            const int w = std::stoi(size.at(0)), h = std::stoi(size.at(1));
            std::vector<std::string> points;
            for (int p : rounded_rect_points(0, 0, w - 1, h - 1, radius)) points.push_back(std::to_string(p));
            canvas.call({"delete", "all"});
            canvas.call({"create", "polygon", Obj::list(points), "-smooth", 1, "-splinesteps", 16, "-fill", fill,
                         "-outline", border, "-width", bw});
        },
        "%w %h");
}

Card::Card(const Widget& parent, const std::string& title, const std::string& surface) {
    const RoundedFrame frame(parent, {.fill = "panel", .border = "line", .surface = surface, .radius = 12, .padding = 16});
    outer_ = frame.widget();
    body_ = create(frame.body(), "frame", {"-background", color("panel"), "-highlightthickness", 0});
    if (!title.empty()) {
        Widget heading = create(frame.body(), "label",
                                {"-text", title, "-background", color("panel"), "-foreground", color("ink"), "-font",
                                 parent.rt().font(font(13, "bold")), "-anchor", "w"});
        heading.pack({"-side", "top", "-fill", "x", "-pady", Obj::list({0, 10})});
    }
    body_.pack({"-side", "top", "-fill", "both", "-expand", 1});
}

namespace {

int pixels(const Runtime& rt, const char* what, const std::string& w) {
    return std::stoi(rt.call({"winfo", what, w}).text());
}

// A scrolling frame follows the focus only once it has opened: its canvas has been on the screen
// for kSettleMs. Until then its size is still being worked out, and a field "out of view" of a
// canvas one pixel high is nothing the clerk should be scrolled to.
constexpr int kSettleMs = 300;
constexpr const char* kReady = "::vamor_scroll_ready";

bool is_label(const Runtime& rt, const std::string& w) {
    const std::string cls = rt.call({"winfo", "class", w}).text();
    return cls == "Label" || cls == "TLabel";
}

// The caption of the field whose ancestor `part` sits in `parent`: the label packed just before it,
// or the label gridded in the same row to its left or in the row above it in the same column.
std::string caption_of(const Runtime& rt, const std::string& part, const std::string& parent) {
    const std::string manager = rt.call({"winfo", "manager", part}).text();
    if (manager == "pack") {
        std::string before;
        for (const auto& s : rt.call({"pack", "slaves", parent}).elements()) {
            if (s.text() == part) return !before.empty() && is_label(rt, before) ? before : std::string();
            before = s.text();
        }
    } else if (manager == "grid") {
        int row = 0, column = 0;
        const auto info = rt.call({"grid", "info", part}).elements();
        for (std::size_t i = 0; i + 1 < info.size(); i += 2) {
            if (info[i].text() == "-row") row = std::stoi(info[i + 1].text());
            if (info[i].text() == "-column") column = std::stoi(info[i + 1].text());
        }
        for (const auto& [r, c] : {std::pair{row, column - 1}, std::pair{row - 1, column}}) {
            if (r < 0 || c < 0) continue;
            for (const auto& s : rt.call({"grid", "slaves", parent, "-row", r, "-column", c}).elements())
                if (is_label(rt, s.text())) return s.text();
        }
    }
    return {};
}

// Scrolls the scrolling frame around `field`, if any, so that the field is in view together with
// its caption. Nothing while the frame is opening (its layout is not settled then).
void scroll_into_view(const Runtime& rt, const std::string& field) {
    if (rt.call({"winfo", "exists", field}).text() != "1") return;
    std::string caption;
    for (std::string w = field; !w.empty() && w != "."; ) {
        const std::string parent = rt.call({"winfo", "parent", w}).text();
        if (rt.call({"winfo", "manager", w}).text() != "canvas") {
            if (caption.empty() && !parent.empty()) caption = caption_of(rt, w, parent);
            w = parent;
            continue;
        }
        const std::string& canvas = parent;
        if (rt.call({canvas, "cget", "-yscrollcommand"}).text().empty()) return;
        if (rt.call({"info", "exists", std::string(kReady) + "(" + canvas + ")"}).text() != "1") return;
        if (rt.call({"winfo", "viewable", canvas}).text() != "1") return;
        const double content = pixels(rt, "height", w), view = pixels(rt, "height", canvas);
        if (content <= view) return;
        const int origin = pixels(rt, "rooty", w);
        int top = pixels(rt, "rooty", field) - origin;
        const int bottom = top + pixels(rt, "height", field);
        if (!caption.empty()) top = std::min(top, pixels(rt, "rooty", caption) - origin);
        const double shown = std::stod(rt.call({canvas, "yview"}).elements().at(0).text()) * content;
        if (top < shown)
            rt.call({canvas, "yview", "moveto", top / content});
        else if (bottom > shown + view)
            rt.call({canvas, "yview", "moveto", std::min<double>(top, bottom - view) / content});
        return;
    }
}

// Keyboard focus that moves to a field out of view (Tab through a long form) scrolls it into
// view, once the layout the focus change brought has been done; installed once per runtime.
void follow_focus(Runtime& rt) {
    static const char* const kFlag = "::vamor_scroll_follows_focus";
    if (rt.call({"info", "exists", kFlag}).text() == "1") return;
    rt.set_variable(kFlag, 1);
    const std::string command = rt.callbacks().add("", [&rt](const std::vector<std::string>& args) {
        if (args.empty()) return;
        const Widget field(rt, args.front());
        rt.ui().defer([&rt, field] {
            if (!field.exists() || rt.call({"focus", "-lastfor", field.path()}).text() != field.path()) return;
            rt.call({"update", "idletasks"});
            if (field.exists()) scroll_into_view(rt, field.path());
        }, field.life());
    });
    rt.call({"bind", "all", "<FocusIn>", "+" + bind_script(command, {}, "%W")});
}

// The wheel scrolls the innermost scrolling area under the pointer that can still move that
// way; a widget that takes the wheel itself (a table, a list, a scroll bar, the map) keeps it.
// One binding for the whole program, installed once per runtime, so that an area inside another
// (the workbench's to-do list in its page) never leaves the outer one without the wheel.
// X11 reports the wheel as buttons 4 and 5.
void route_wheel(Runtime& rt) {
    static const char* const kFlag = "::vamor_wheel_routed";
    if (rt.call({"info", "exists", kFlag}).text() == "1") return;
    rt.set_variable(kFlag, 1);
    const auto takes_wheel = [&rt](const std::string& w) {
        for (const std::string& tag : {w, rt.call({"winfo", "class", w}).text()})
            if (!rt.call({"bind", tag, "<Button-5>"}).text().empty()) return true;
        return false;
    };
    const std::string command = rt.callbacks().add("", [&rt, takes_wheel](const std::vector<std::string>& args) {
        if (args.size() < 2) return;
        const bool down = args[0] == "down";
        for (std::string w = args[1]; !w.empty() && rt.call({"winfo", "exists", w}).text() == "1";
             w = rt.call({"winfo", "parent", w}).text()) {
            if (takes_wheel(w)) return;
            if (rt.call({"winfo", "class", w}).text() == "Canvas" && !rt.call({w, "cget", "-yscrollcommand"}).text().empty()) {
                const auto view = rt.call({w, "yview"}).elements();
                const bool can_move = down ? std::stod(view.at(1).text()) < 1.0 : std::stod(view.at(0).text()) > 0.0;
                if (can_move) return void(rt.call({w, "yview", "scroll", down ? 3 : -3, "units"}));
            }
            if (rt.call({"winfo", "toplevel", w}).text() == w) return;
        }
    });
    rt.call({"bind", "all", "<Button-4>", bind_script(command, {"up"}, "%W")});
    rt.call({"bind", "all", "<Button-5>", bind_script(command, {"down"}, "%W")});
}

}  // namespace

ScrollFrame::ScrollFrame(const Widget& parent, const std::string& surface) {
    Runtime& rt = parent.rt();
    outer_ = create(parent, "frame", {"-background", color(surface), "-highlightthickness", 0});
    const Widget canvas = create(outer_, "canvas", {"-background", color(surface), "-highlightthickness", 0,
                                                    "-borderwidth", 0, "-width", 1, "-height", 1});
    body_ = create(canvas, "frame", {"-background", color(surface), "-highlightthickness", 0});
    Widget bar = create(outer_, "ttk::scrollbar",
                        {"-orient", "vertical", "-style", "Vamor.Vertical.TScrollbar", "-command",
                         Obj::list({canvas.path(), "yview"})});
    canvas.pack({"-side", "left", "-fill", "both", "-expand", 1});
    // The bar shows only while there is something to scroll. Shown, it narrows the content, which
    // can then only grow taller; hidden, it widens it, which can only grow shorter: it settles.
    canvas.configure({"-yscrollcommand", Obj::list({outer_.command([bar, canvas](const std::vector<std::string>& view) {
                          if (view.size() < 2 || !bar.exists()) return;
                          bar.call({"set", view[0], view[1]});
                          const bool needed = std::stod(view[0]) > 0.0 || std::stod(view[1]) < 1.0;
                          const bool shown = bar.rt().call({"winfo", "manager", bar.path()}).text() == "pack";
                          if (needed && !shown) bar.pack({"-side", "right", "-fill", "y", "-before", canvas.path()});
                          if (!needed && shown) bar.rt().call({"pack", "forget", bar.path()});
                      })})});
    const std::string item = canvas.call({"create", "window", 0, 0, "-window", body_.path(), "-anchor", "nw"}).text();

    // The area asks for its content's size: it grows to the content, and scrolls only where the
    // window gives it less room.
    body_.bind("<Configure>", [canvas, body = body_, outer = outer_](const auto&) {
        canvas.configure({"-scrollregion", canvas.call({"bbox", "all"}), "-width",
                          canvas.rt().call({"winfo", "reqwidth", body.path()}), "-height",
                          canvas.rt().call({"winfo", "reqheight", body.path()})});
        canvas.rt().call({"event", "generate", outer.path(), kContentResized});
    });
    canvas.bind("<Configure>", [canvas, item](const std::vector<std::string>& size) {
        canvas.call({"itemconfigure", item, "-width", size.at(0)});
    }, "%w");

    follow_focus(rt);
    // Opened: on the screen, and left kSettleMs to be laid out. Its entry goes with the canvas.
    const std::string ready = std::string(kReady) + "(" + canvas.path() + ")";
    canvas.bind("<Map>", [canvas, ready](const auto&) {
        canvas.rt().ui().after(kSettleMs, [canvas, ready] {
            if (canvas.rt().call({"winfo", "viewable", canvas.path()}).text() == "1") canvas.rt().call({"set", ready, 1});
        }, canvas.life());
    });
    canvas.on_destroy([&rt, ready] { rt.call({"unset", "-nocomplain", ready}); });
    route_wheel(rt);
}

}  // namespace vamor::client::tk
