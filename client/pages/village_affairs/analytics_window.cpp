/*
 * Builds a dark full-screen board of figures and keeps it fed from one JSON answer. The launch
 * page's button calls open_analytics_screen, which creates the window, stores the widgets that
 * change in a shared AnalyticsWindow, and only then starts refresh. Each refresh sends one request
 * and arms one timer for the next, and the answer is turned into card texts and panel items by the
 * rules functions, then written into the stored widgets. The window's life token ties both the
 * answer and the timer to the window. The timer and pending answers hold the shared state, so the
 * opener may drop its pointer.
 */
#include "client/pages/village_affairs/analytics_window.hpp"

#include "client/http_client.hpp"
#include "client/look.hpp"
#include "client/pages/village_affairs/analytics_rules.hpp"
#include "client/pages/village_affairs/figure_widgets.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/frames.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client {
namespace {

// The window's own colours: a dark board that does not follow the theme.
constexpr const char* kBoard = "#0B1F1C";
constexpr const char* kPanel = "#12352F";
constexpr const char* kPanelLine = "#1E4A42";
constexpr const char* kBright = "#E8FFF6";
constexpr const char* kSoft = "#7CB8A8";
constexpr const char* kDim = "#6A9E92";
constexpr const char* kLabel = "#A7D4C8";
// Also the resting colour of the close button and the scroll bars; kTrackHover is what both change
// to under the pointer.
constexpr const char* kTrack = "#1A3D36";
constexpr const char* kTrackHover = "#245248";

// Takes finished colour values, not theme names, so the launch page has to pass its colours
// through color() first.
tk::Widget label(const tk::Widget& parent, const std::string& text, const FontSpec& f, const std::string& fg,
                 const std::string& bg) {
    return tk::create(parent, "label", {"-text", text, "-font", parent.rt().font(f), "-foreground", fg, "-background",
                                        bg, "-anchor", "w"});
}

// Empties the body and builds it anew, so a panel may have a different number of items after each
// answer. The bars of one panel share one scale, taken from its largest value before any row is
// drawn: with values 50 and 200 the scale is 200 and the bars are 60 and 240 px long. A value of 0
// still gets the 6 px minimum.
void paint_panel(const tk::Widget& body, const ScreenPanel& panel) {
    clear_children(body);
    label(body, panel.title, font(15, "bold"), kBright, kPanel).pack({"-fill", "x", "-pady", tk::Obj::list({0, 6})});
    std::vector<double> values;
    for (const PanelItem& i : panel.items) values.push_back(i.value);
    const double scale = bar_scale(values);
    for (const PanelItem& i : panel.items) {
        const tk::Widget row = tk::create(body, "frame", {"-background", kPanel});
        row.pack({"-fill", "x"});
        // The minimum widths, 90 px here and 50 px for the value, keep the bars of different rows
        // in line when their texts differ in length.
        const tk::Widget name = tk::min_box(row, 90, 1);
        tk::fill_box(name, label(name, i.label, font(12), kLabel, kPanel));
        name.pack({"-side", "left"});
        bar_track(row, 240, 14, bar_length(i.value, scale, 240, 6), kTrack, panel.colour, kPanel)
            .pack({"-side", "left", "-padx", 8});
        const tk::Widget value = tk::min_box(row, 50, 1);
        tk::Widget v = label(value, i.text, font(12, "bold"), kBright, kPanel);
        // Replaces the left anchor set by label(), so the figures line up at their right edge.
        v.configure({"-anchor", "e"});
        tk::fill_box(value, v);
        value.pack({"-side", "left"});
    }
    // An empty frame keeps its requested height, which leaves 8 px below the last row.
    tk::create(body, "frame", {"-background", kPanel, "-height", 8}).pack({"-fill", "x"});
}

// Starts one request and schedules the next call. The timer does not wait for the answer: with a
// period of 60000 ms and an answer after 5 s, the next request starts 55 s after that answer.
void refresh(MainPage& page, const std::shared_ptr<AnalyticsWindow>& w, int period_ms) {
    // Returning here also ends the cycle, because the timer is armed further down.
    if (!w->window.exists()) return;
    ++w->requests;
    // Handed to both the request and the timer. Without it a late answer would configure labels
    // that were destroyed with the window.
    const tk::LifeToken life = w->window.life();
    page.rt().ui().run_async([] { return api().get("/api/screen"); },
                             [w](tk::Result<Json> r) {
                                 // Counted before the result is looked at, so failures count too.
                                 // While the window is open, requests minus answers is the number
                                 // still under way.
                                 ++w->answers;
                                 if (!r.ok()) {
                                     // The figures stay as they were; the cycle goes on.
                                     w->refresh_label.configure({"-text", "加载失败：" + zh_err(r.error())});
                                     return;
                                 }
                                 const Json& a = r.value();
                                 // at() throws for a title without a label. It finds each one
                                 // because open_analytics_screen fills the map from the same
                                 // SCREEN_CARDS() list.
                                 for (const ScreenCard& card : SCREEN_CARDS())
                                     w->card_values.at(card.title).configure({"-text", screen_card_value(a, card)});
                                 w->refresh_label.configure({"-text", "刷新 " + string_at(a, "refreshed_at")});
                                 const auto panels = screen_panels(a);
                                 // Stops at the shorter of the two lists. If the answer yields
                                 // fewer panels than there are bodies, the remaining bodies keep
                                 // what they showed.
                                 for (std::size_t i = 0; i < panels.size() && i < w->panels.size(); ++i)
                                     paint_panel(w->panels[i], panels[i]);
                             },
                             life);
    // From the start of this refresh to the start of the next, whatever the answer time.
    page.rt().ui().after(period_ms, [&page, w, period_ms] { refresh(page, w, period_ms); }, life);
}

}  // namespace

// Builds everything before the first refresh, since the answer writes into refresh_label,
// card_values and panels. The page is held by reference in the card handlers and the timer, so it
// must outlive the window.
std::shared_ptr<AnalyticsWindow> open_analytics_screen(MainPage& page, int period_ms) {
    auto w = std::make_shared<AnalyticsWindow>();
    tk::Runtime& rt = page.rt();
    w->window = tk::create(page.widget(), "toplevel", {"-background", kBoard});
    const std::string& path = w->window.path();
    rt.call({"wm", "title", path, "Vamor系统 · 统计分析大屏"});
    // The screen's size, and maximised where a window manager honours it.
    rt.call({"wm", "geometry", path,
             rt.call({"winfo", "screenwidth", path}).text() + "x" + rt.call({"winfo", "screenheight", path}).text() + "+0+0"});
    try {
        rt.call({"wm", "attributes", path, "-zoomed", 1});
    } catch (const std::exception&) {
        // A window system without that attribute keeps the screen-sized geometry.
    }
    rt.call({"wm", "attributes", path, "-topmost", 1});
    // Captures a copy of the window handle and not `w`, so the window's own commands do not keep
    // the shared state alive. The exists() test makes a second close do nothing.
    const auto close = [win = w->window] {
        if (win.exists()) win.destroy();
    };
    // A handler for this protocol replaces Tk's default of destroying the window, so close has to
    // destroy it itself.
    rt.call({"wm", "protocol", path, "WM_DELETE_WINDOW", w->window.command([close](const auto&) { close(); })});
    // Keys pressed in a child widget reach this binding too, because Tk puts the toplevel among
    // the binding tags of its descendants.
    w->window.bind("<Escape>", [close](const auto&) { close(); });

    const tk::Widget content = tk::create(w->window, "frame", {"-background", kBoard});
    content.pack({"-fill", "both", "-expand", 1, "-padx", 18, "-pady", 14});

    const tk::Widget head = tk::create(content, "frame", {"-background", kBoard});
    head.pack({"-fill", "x", "-pady", tk::Obj::list({0, 12})});
    label(head, "Vamor系统", display_font(28), kBright, kBoard).pack({"-side", "left"});
    label(head, "统计分析大屏", font(16), kSoft, kBoard).pack({"-side", "left", "-padx", 14, "-pady", tk::Obj::list({10, 0})});
    w->refresh_label = label(head, "", font(12), kDim, kBoard);
    // Packed to the right before the button's box, so it holds the outer edge and the button
    // stands to its left. Swapping the two pack calls swaps their places.
    w->refresh_label.pack({"-side", "right"});
    const tk::Widget button_box = tk::min_box(head, 100, 32);
    w->close_button = tk::create(button_box, "button",
                                 {"-text", "关闭 (Esc)", "-font", rt.font(font(12)), "-foreground", kBright,
                                  "-activeforeground", kBright, "-background", kTrack, "-activebackground", kTrackHover,
                                  "-relief", "flat", "-borderwidth", 0, "-highlightthickness", 0, "-cursor", "hand2"});
    // Set in a second step because the command is registered through the button, which must exist
    // first.
    w->close_button.configure({"-command", w->close_button.command([close](const auto&) { close(); })});
    tk::fill_box(button_box, w->close_button);
    button_box.pack({"-side", "right", "-padx", 12});

    const tk::Widget totals = tk::create(content, "frame", {"-background", kBoard});
    totals.pack({"-fill", "x", "-pady", tk::Obj::list({0, 12})});
    const auto& cards = SCREEN_CARDS();
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const int c = static_cast<int>(i);
        const tk::RoundedFrame card(totals, {.fill = kPanel, .border = kPanelLine, .surface = kBoard, .radius = 12, .padding = 10});
        // Only the inner sides are padded, so the row stays flush with the board's edges. Three
        // cards would get (0,5), (5,5) and (5,0), which makes 10 px between neighbours.
        card.widget().grid({"-row", 0, "-column", c, "-sticky", "nsew", "-padx", tk::Obj::list({c ? 5 : 0, i + 1 < cards.size() ? 5 : 0})});
        // One uniform group with equal weights gives all cards the same width, however long their
        // titles or figures are.
        rt.call({"grid", "columnconfigure", totals.path(), c, "-weight", 1, "-uniform", "screencard"});
        label(card.body(), cards[i].title, font(12), kSoft, kPanel).pack({"-fill", "x"});
        // Shows "-" until the first good answer. The title is the key, so titles must differ: with
        // two equal ones the first label would never be updated.
        w->card_values[cards[i].title] = label(card.body(), "-", font(26, "bold"), kBright, kPanel);
        w->card_values[cards[i].title].pack({"-fill", "x"});
        // Closes before navigating, because this window is topmost and fills the screen and would
        // cover the list that opens.
        clickable(card.widget(), [&page, close, target = cards[i].target] {
            close();
            page.stat_goto(target.kind, target.filters);
        });
    }

    // Two columns of two panels each, filling the rest.
    const tk::Widget board = tk::create(content, "frame", {"-background", kBoard});
    board.pack({"-fill", "both", "-expand", 1});
    // The panels' scroll bars in the board's colours, not the theme's.
    rt.call({"ttk::style", "configure", "Screen.Vertical.TScrollbar", "-background", kTrack, "-troughcolor", kPanel,
             "-bordercolor", kPanel, "-lightcolor", kTrack, "-darkcolor", kTrack, "-arrowcolor", kSoft});
    // In ttk a state map outranks the configured colour, so the hover colour has to be given here
    // as well.
    rt.call({"ttk::style", "map", "Screen.Vertical.TScrollbar", "-background", tk::Obj::list({"active", kTrackHover})});
    for (int c = 0; c < 2; ++c) rt.call({"grid", "columnconfigure", board.path(), c, "-weight", 1, "-uniform", "screencol"});
    for (int r = 0; r < 2; ++r) rt.call({"grid", "rowconfigure", board.path(), r, "-weight", 1, "-uniform", "screenrow"});
    // Left: 年龄结构 over 专项档案; right: 近六月巡查 over 网格巡查覆盖率 %.
    for (int i = 0; i < 4; ++i) {
        // Fills column by column: indexes 0 and 1 are the left column from top to bottom, 2 and 3
        // the right one. Item i of screen_panels is painted into body i, so its order decides
        // where a panel appears.
        const int column = i / 2, row = i % 2;
        const tk::RoundedFrame panel(board, {.fill = kPanel, .border = "", .surface = kBoard, .radius = 12, .padding = 12});
        panel.widget().grid({"-row", row, "-column", column, "-sticky", "nsew", "-padx", tk::Obj::list({column ? 6 : 0, column ? 0 : 6}),
                             "-pady", tk::Obj::list({row ? 6 : 0, row ? 0 : 6})});
        // A panel of many grids scrolls instead of leaving the screen.
        const tk::ScrollFrame scroll(panel.body(), kPanel);
        scroll.widget().pack({"-fill", "both", "-expand", 1});
        // Finds the scroll bar by its ttk class among the direct children and gives it the style
        // set up above.
        for (const auto& child : rt.call({"winfo", "children", scroll.widget().path()}).elements())
            if (rt.call({"winfo", "class", child}).text() == "TScrollbar")
                rt.call({child, "configure", "-style", "Screen.Vertical.TScrollbar"});
        w->panels.push_back(scroll.body());
    }
    // The first request goes out at once, so the figures do not wait a whole period.
    refresh(page, w, period_ms);
    return w;
}

// The builder and the loader share `hint`: the builder stores the label in it, and the loader
// writes its text on later shows.
void register_screen_page(MainPage& page) {
    auto hint = std::make_shared<tk::Widget>();
    page.builders["screen"] = [&page, hint](const tk::Widget& parent) {
        const tk::Widget inner = tk::create(parent, "frame", {"-background", color("panel")});
        inner.pack({"-fill", "both", "-expand", 1, "-padx", 24, "-pady", 20});
        label(inner, "统计分析大屏", display_font(28), color("ink"), color("panel")).pack({"-anchor", "w"});
        tk::Widget line = label(inner, "全屏展示人口结构、专项、网格热力与近六月趋势，适合会议室投屏。", font(13), color("ink2"),
                                color("panel"));
        line.pack({"-fill", "x", "-pady", tk::Obj::list({8, 16})});
        tk::wrap_to_width(line);
        const tk::Widget box = tk::min_box(inner, 160, 44);
        tk::Widget open = tk::create(box, "button",
                                     {"-text", "打开全屏大屏", "-font", parent.rt().font(font(14, "bold")), "-foreground",
                                      "#FFFFFF", "-activeforeground", "#FFFFFF", "-background", color("ink"),
                                      "-activebackground", color("ink2"), "-relief", "flat", "-borderwidth", 0,
                                      "-highlightthickness", 0, "-cursor", "hand2"});
        // Uses the default period and drops the returned pointer; the refresh timer keeps the
        // window's state alive.
        open.configure({"-command", open.command([&page](const auto&) { open_analytics_screen(page); })});
        tk::fill_box(box, open);
        box.pack({"-anchor", "w"});
        *hint = label(inner, "", font(12), color("muted"), color("panel"));
        hint->pack({"-fill", "x", "-pady", tk::Obj::list({14, 0})});
        tk::wrap_to_width(*hint);
    };
    // Each time the page is shown.
    page.loaders["screen"] = [hint] {
        // Writes only while the label exists, so a load without a built page changes nothing.
        if (hint->exists()) hint->configure({"-text", "点「打开全屏大屏」进入投屏模式（Esc 退出）"});
    };
}

}  // namespace vamor::client
