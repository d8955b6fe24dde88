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

// Scrolls the scrolling frame around `w`, if any, so that `w` is in view.
void scroll_into_view(const Runtime& rt, std::string w) {
    if (rt.call({"winfo", "exists", w}).text() != "1") return;
    const std::string field = w;
    for (; !w.empty() && w != "."; w = rt.call({"winfo", "parent", w}).text()) {
        if (rt.call({"winfo", "manager", w}).text() != "canvas") continue;
        const std::string canvas = rt.call({"winfo", "parent", w}).text();
        if (rt.call({canvas, "cget", "-yscrollcommand"}).text().empty()) return;
        const double content = pixels(rt, "height", w), view = pixels(rt, "height", canvas);
        if (content <= view) return;
        const int top = pixels(rt, "rooty", field) - pixels(rt, "rooty", w), height = pixels(rt, "height", field);
        const double shown = std::stod(rt.call({canvas, "yview"}).elements().at(0).text()) * content;
        if (top < shown)
            rt.call({canvas, "yview", "moveto", top / content});
        else if (top + height > shown + view)
            rt.call({canvas, "yview", "moveto", (top + height - view) / content});
        return;
    }
}

// Keyboard focus that moves to a field out of view (Tab through a long form) scrolls it into
// view; installed once per runtime.
void follow_focus(Runtime& rt) {
    static const char* const kFlag = "::vamor_scroll_follows_focus";
    if (rt.call({"info", "exists", kFlag}).text() == "1") return;
    rt.set_variable(kFlag, 1);
    const std::string command = rt.callbacks().add("", [&rt](const std::vector<std::string>& args) {
        if (!args.empty()) scroll_into_view(rt, args.front());
    });
    rt.call({"bind", "all", "<FocusIn>", "+" + bind_script(command, {}, "%W")});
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
    canvas.configure({"-yscrollcommand", Obj::list({bar.path(), "set"})});
    bar.pack({"-side", "right", "-fill", "y"});
    canvas.pack({"-side", "left", "-fill", "both", "-expand", 1});
    const std::string item = canvas.call({"create", "window", 0, 0, "-window", body_.path(), "-anchor", "nw"}).text();

    // The area asks for its content's size: it grows to the content, and scrolls only where the
    // window gives it less room.
    body_.bind("<Configure>", [canvas, body = body_](const auto&) {
        canvas.configure({"-scrollregion", canvas.call({"bbox", "all"}), "-width",
                          canvas.rt().call({"winfo", "reqwidth", body.path()}), "-height",
                          canvas.rt().call({"winfo", "reqheight", body.path()})});
    });
    canvas.bind("<Configure>", [canvas, item](const std::vector<std::string>& size) {
        canvas.call({"itemconfigure", item, "-width", size.at(0)});
    }, "%w");

    follow_focus(rt);
    // The wheel belongs to the frame under the pointer; X11 reports it as buttons 4 and 5.
    const std::string up = bind_script(canvas.path(), {"yview", "scroll", "-3", "units"});
    const std::string down = bind_script(canvas.path(), {"yview", "scroll", "3", "units"});
    outer_.bind("<Enter>", [&rt, up, down](const auto&) {
        rt.call({"bind", "all", "<Button-4>", up});
        rt.call({"bind", "all", "<Button-5>", down});
    });
    outer_.bind("<Leave>", [&rt](const std::vector<std::string>& detail) {
        if (!detail.empty() && detail.front() == "NotifyInferior") return;
        rt.call({"bind", "all", "<Button-4>", ""});
        rt.call({"bind", "all", "<Button-5>", ""});
    }, "%d");
}

}  // namespace vamor::client::tk
