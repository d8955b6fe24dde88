/*
 * Walks the widget tree of one Tk window through Tcl `winfo` calls and collects a text line for
 * each layout fault. The fit walk hands down a clip box, which narrows with each parent, and the
 * directions that scroll, which exempt a widget from the size and position checks. The in-view
 * walk instead hands down the visible part of the enclosing canvases and reports what sticks out
 * of it. Table columns are measured separately, since they are not widgets. The entry points at
 * the end each build a fresh walk, whose fault list is the result, and pending layout is finished
 * before anything is measured.
 */
#include "gui/screens/fit_walk.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace vamor::client::tk::test {
namespace {

struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 exclusive
    // The overlap of two boxes. Boxes that do not meet give an inverted result: x 0…100 cut with
    // 150…200 gives 150…100. No box fits inside that, so a widget tested against it counts as
    // outside.
    Rect cut(const Rect& o) const {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
};

// The directions in which the area around a widget scrolls.
struct Scrolls {
    bool x = false, y = false;
};

// What a walk reports: the fit rule's faults, or only what is scrolled out of view.
enum class Look { fit, in_view };

// The relative luminance of a colour (0 black … 1 white) from Tk's 16-bit channels.
double luminance(const std::vector<Obj>& rgb) {
    double sum = 0;
    const double weights[] = {0.2126, 0.7152, 0.0722};
    // Each channel is scaled to 0…1, turned from sRGB to linear light and weighted. A half-bright
    // grey, about 0.5 per channel, comes to roughly 0.21, not 0.5. Channels missing from the list
    // add nothing.
    for (std::size_t i = 0; i < 3 && i < rgb.size(); ++i) {
        const double c = std::stoi(rgb[i].text()) / 65535.0;
        sum += weights[i] * (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return sum;
}

// Holds the state of a single check. Faults pile up in problems_ and are never cleared, so a
// second run on the same object would return the first run's lines again.
class Walk {
public:
    Walk(Runtime& rt, std::string top, Look look) : rt_(rt), top_(std::move(top)), look_(look) {}

    std::vector<std::string> run() {
        // Geometry is computed when Tk is idle; without this the sizes read below could be those
        // from before the last change.
        rt_.call({"update"});
        const Rect whole = rect(top_);
        const Rect screen{0, 0, num({"winfo", "screenwidth", top_}), num({"winfo", "screenheight", top_})};
        if (look_ == Look::in_view) {
            // The window itself is not visited, only its children. Nothing counts as scrolling
            // until a canvas is met on the way down.
            for (const auto& child : children(top_)) visit_view(child, whole, false);
            return problems_;
        }
        // Touching the edge is allowed: a window 1280 wide at x 0 fits a screen of 1280, one at x
        // 1 does not.
        if (whole.x0 < 0 || whole.y0 < 0 || whole.x1 > screen.x1 || whole.y1 > screen.y1)
            problems_.push_back(top_ + " 窗口超出屏幕");
        for (const auto& child : children(top_)) visit(child, whole, {});
        return problems_;
    }

    std::vector<std::string> columns_out_of_view(const std::string& w) {
        rt_.call({"update"});
        // Runs first and adds its own lines, so a column that is both too narrow and out of view
        // is listed twice.
        check_columns(w);
        const int width = num({"winfo", "width", w});
        // The edges are relative to the view: in a table 200 wide, a column at 180 with width 40
        // ends at 220 and is reported.
        for (const auto& c : columns(w))
            if (c.left < 0 || c.left + c.width > width)
                report(w, "Treeview", c.heading, "列 " + std::to_string(c.left) + "…" + std::to_string(c.left + c.width) +
                                                     " 不在表格可见宽度 0…" + std::to_string(width) + " 内");
        return problems_;
    }

private:
    std::string text(std::initializer_list<Obj> words) { return rt_.call(words).text(); }
    // Throws when the answer does not start with a number, so this is only for queries that yield
    // integers.
    int num(std::initializer_list<Obj> words) { return std::stoi(text(words)); }
    std::vector<std::string> children(const std::string& w) {
        std::vector<std::string> out;
        for (const auto& c : rt_.call({"winfo", "children", w}).elements()) out.push_back(c.text());
        return out;
    }
    Rect rect(const std::string& w) {
        const int x = num({"winfo", "rootx", w}), y = num({"winfo", "rooty", w});
        return {x, y, x + num({"winfo", "width", w}), y + num({"winfo", "height", w})};
    }
    // Not every widget class knows every option, and Tcl raises an error for an unknown one. That
    // error becomes an empty string, so callers cannot tell an unset option from an unsupported
    // one, and none of them needs to.
    std::string option(const std::string& w, const char* name) {
        try {
            return text({w, "cget", name});
        } catch (const std::exception&) {
            return {};
        }
    }

    // Text shown by the widget, "" for none.
    std::string shown_text(const std::string& w, const std::string& cls) {
        // Classes whose wording is in -text. Entries and lists are absent because they count
        // through is_control instead.
        static const std::set<std::string> with_text{"Label", "TLabel", "Button", "TButton", "Checkbutton",
                                                     "TCheckbutton", "Radiobutton", "TRadiobutton", "Message"};
        return with_text.count(cls) ? option(w, "-text") : std::string();
    }
    bool is_control(const std::string& cls) {
        static const std::set<std::string> controls{
            "Button",  "TButton",   "Checkbutton", "TCheckbutton", "Radiobutton", "TRadiobutton", "Entry",
            "TEntry",  "TCombobox", "Spinbox",     "TSpinbox",     "Scale",       "TScale",       "Scrollbar",
            "TScrollbar", "Listbox", "Treeview",   "Text",         "Menubutton",  "TMenubutton"};
        return controls.count(cls) > 0;
    }
    // Tables, lists and text areas scroll their own content.
    Scrolls scrolls_itself(const std::string& w) {
        // A set scroll command is taken as the sign that the widget scrolls in that direction.
        // Widgets without the option give false through option().
        return {!option(w, "-xscrollcommand").empty(), !option(w, "-yscrollcommand").empty()};
    }
    // Lets a bare frame be judged by its contents: a hidden frame is worth a report only if a
    // control or a text is somewhere below it. The search stops at the first find.
    bool holds_something(const std::string& w) {
        for (const auto& d : children(w)) {
            const std::string cls = text({"winfo", "class", d});
            if (is_control(cls) || !shown_text(d, cls).empty() || holds_something(d)) return true;
        }
        return false;
    }
    void report(const std::string& w, const std::string& cls, const std::string& shown, const std::string& what) {
        problems_.push_back(w + " " + cls + (shown.empty() ? std::string() : " «" + shown + "»") + ": " + what);
    }

    // Each column shown of the table `w`, left to right: its heading, its left edge in the view as
    // it is scrolled, its width and the width its heading needs.
    struct Shown {
        std::string heading;
        int left, width, need;
    };
    std::vector<Shown> columns(const std::string& w) {
        // An unset -style means the widget uses the style named after its class.
        const std::string style = option(w, "-style").empty() ? "Treeview" : option(w, "-style");
        const Obj font = rt_.call({"ttk::style", "lookup", style + ".Heading", "-font"});
        // The lookup gives an empty string when neither the style nor its parents set a heading
        // font; measuring then falls back on Tk's named heading font.
        const Obj heading_font = font.text().empty() ? Obj("TkHeadingFont") : font;
        std::vector<Obj> shown = rt_.call({w, "cget", "-displaycolumns"}).elements();
        // "#all" is Tk's shorthand for every data column in its defined order, so the names are
        // taken from -columns.
        if (shown.size() == 1 && shown.front().text() == "#all") shown = rt_.call({w, "cget", "-columns"}).elements();
        // The tree column #0 is never part of -displaycolumns, yet it takes up width at the far
        // left. Leaving it out would shift every later edge.
        if (text({w, "cget", "-show"}).find("tree") != std::string::npos) shown.insert(shown.begin(), Obj("#0"));
        std::vector<Shown> out;
        int total = 0;
        for (const auto& c : shown) {
            const std::string heading = text({w, "heading", c, "-text"});
            // The left edge is the sum of the widths before this column, so total may only grow
            // afterwards.
            out.push_back({heading, total, num({w, "column", c, "-width"}), num({"font", "measure", heading_font, heading})});
            total += out.back().width;
        }
        // xview gives the scrolled-off part as a fraction of the whole. With widths 100, 200 and
        // 100 and a fraction of 0.25, 100 pixels are hidden, and the left edges 0, 100 and 300
        // become -100, 0 and 200.
        const int scrolled = static_cast<int>(std::lround(std::stod(rt_.call({w, "xview"}).elements().at(0).text()) * total));
        for (auto& c : out) c.left -= scrolled;
        return out;
    }

    void check_columns(const std::string& w) {
        for (const auto& c : columns(w))
            if (c.width < c.need)
                report(w, "Treeview", c.heading, "列宽 " + std::to_string(c.width) + " < 标题所需 " + std::to_string(c.need));
    }

    // A check box's or radio button's text against its background, as its ttk style draws them:
    // a contrast ratio below 3 is hard to read (black on black has about 1).
    void check_contrast(const std::string& w, const std::string& cls, const std::string& shown) {
        const std::string style = option(w, "-style").empty() ? cls : option(w, "-style");
        const std::string fg = text({"ttk::style", "lookup", style, "-foreground"});
        const std::string bg = text({"ttk::style", "lookup", style, "-background"});
        // Without both colours there is nothing to compare, so the widget is passed over.
        if (fg.empty() || bg.empty()) return;
        const double a = luminance(rt_.call({"winfo", "rgb", w, fg}).elements());
        const double b = luminance(rt_.call({"winfo", "rgb", w, bg}).elements());
        // The lighter colour goes on top, so the ratio is at least 1 whichever way round the
        // colours are. White on black gives 1.05 / 0.05 = 21; the added 0.05 also keeps black from
        // dividing by zero.
        const double ratio = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
        if (ratio < 3) report(w, cls, shown, "文字与背景对比不足（" + fg + " / " + bg + "）");
    }

    // Only what lies in a scrolling area (a window embedded in a canvas) outside the canvas's view.
    void visit_view(const std::string& w, Rect view, bool scrolling) {
        // `winfo children` also lists dialogs made under this window; they are windows of their
        // own and are skipped.
        if (text({"winfo", "toplevel", w}) != top_) return;
        const std::string manager = text({"winfo", "manager", w});
        if (manager.empty()) return;
        if (manager == "canvas") {
            // The view is passed by value, so narrowing it affects only this branch. With nested
            // canvases, a widget must lie within all of them.
            view = view.cut(rect(text({"winfo", "parent", w})));
            scrolling = true;
        }
        const std::string cls = text({"winfo", "class", w});
        const std::string shown = shown_text(w, cls);
        // Scroll bars do not count here, unlike in visit.
        const bool holds = (is_control(cls) && cls != "TScrollbar" && cls != "Scrollbar") || !shown.empty();
        if (text({"winfo", "viewable", w}) != "1") {
            // A canvas unmaps an embedded window that is wholly out of its view.
            if (manager == "canvas" && (holds || holds_something(w))) report(w, cls, shown, "需滚动才能看到");
            // Nothing below an unmapped widget is viewable either, so one line stands for the
            // whole branch.
            return;
        }
        const Rect r = rect(w);
        if (holds && scrolling && (r.x0 < view.x0 || r.y0 < view.y0 || r.x1 > view.x1 || r.y1 > view.y1))
            report(w, cls, shown, "需滚动才能看到");
        for (const auto& child : children(w)) visit_view(child, view, scrolling);
    }

    void visit(const std::string& w, const Rect& clip, Scrolls scroll) {
        if (text({"winfo", "toplevel", w}) != top_) return;  // another window
        const std::string manager = text({"winfo", "manager", w});
        if (manager.empty()) return;  // not laid out: hidden on purpose
        const std::string cls = text({"winfo", "class", w});
        const std::string shown = shown_text(w, cls);
        const bool holds = is_control(cls) || !shown.empty();
        if (manager == "canvas") {
            // Embedded in a canvas: scrolled with it in the directions the canvas scrolls.
            const Scrolls canvas = scrolls_itself(text({"winfo", "parent", w}));
            // Directions are only ever added: a canvas that scrolls down inside one that scrolls
            // sideways exempts its content in both.
            scroll.x = scroll.x || canvas.x;
            scroll.y = scroll.y || canvas.y;
        }
        if (text({"winfo", "viewable", w}) != "1") {
            // Its layout had no room left for it at all (a scrolled area may hide what is out of view).
            if (!scroll.x && !scroll.y && (holds || holds_something(w))) report(w, cls, shown, "被挤出布局，未显示");
            return;
        }
        const Rect r = rect(w);
        const Scrolls own = scrolls_itself(w);
        if (holds) {
            const int req_w = num({"winfo", "reqwidth", w}), req_h = num({"winfo", "reqheight", w});
            // A widget may be smaller than it asks for where it, or an area around it, scrolls in
            // that direction.
            if (!scroll.x && !own.x && r.x1 - r.x0 < req_w)
                report(w, cls, shown, "宽 " + std::to_string(r.x1 - r.x0) + " < 所需 " + std::to_string(req_w));
            if (!scroll.y && !own.y && r.y1 - r.y0 < req_h)
                report(w, cls, shown, "高 " + std::to_string(r.y1 - r.y0) + " < 所需 " + std::to_string(req_h));
            // Each axis is judged by itself: content of a canvas that scrolls only vertically must
            // still fit its width.
            const bool out_x = !scroll.x && (r.x0 < clip.x0 || r.x1 > clip.x1);
            const bool out_y = !scroll.y && (r.y0 < clip.y0 || r.y1 > clip.y1);
            if (out_x || out_y) report(w, cls, shown, "超出窗口或所在区域");
            if (cls == "Treeview") check_columns(w);
            if (cls == "TCheckbutton" || cls == "TRadiobutton") check_contrast(w, cls, shown);
        }
        Rect inner = r;
        // In a scrolling direction the widget may lie far outside the clip, so its own box must
        // not narrow it; the clip passes down unchanged there.
        if (scroll.x) inner.x0 = clip.x0, inner.x1 = clip.x1;
        if (scroll.y) inner.y0 = clip.y0, inner.y1 = clip.y1;
        // Children must fit what is left of the clip inside this widget, so a label cut off by its
        // frame is found even when it is well within the window.
        for (const auto& child : children(w)) visit(child, clip.cut(inner), scroll);
    }

    // Borrowed, not owned: the runtime must outlive the walk.
    Runtime& rt_;
    std::string top_;
    Look look_;
    std::vector<std::string> problems_;
};

}  // namespace

std::vector<std::string> fit_problems(Runtime& rt, const std::string& toplevel) {
    return Walk(rt, toplevel, Look::fit).run();
}

std::vector<std::string> scrolled_out_of_view(Runtime& rt, const std::string& toplevel) {
    return Walk(rt, toplevel, Look::in_view).run();
}

std::vector<std::string> columns_out_of_view(Runtime& rt, const std::string& treeview) {
    // This path never calls run, so the window and the look handed over here have no effect on the
    // result.
    return Walk(rt, rt.call({"winfo", "toplevel", treeview}).text(), Look::fit).columns_out_of_view(treeview);
}

}  // namespace vamor::client::tk::test
