/*
 * Shows the answer of one request as rows of cards, bar lists and a grid list. The builder creates
 * the toolbar and the section frames, and each load then replaces only what is inside the
 * sections. The path is load_dashboard, then paint, which gets its cards and bars from the rules
 * functions and passes them to the small drawing helpers. One Dashboard is shared by the builder,
 * the loader, the reload button and the answers under way, and its sequence number decides which
 * answer may paint. Clicks leave the page through the statistic navigation.
 */
#include "client/pages/village_affairs/dashboard_page.hpp"

#include <memory>

#include "client/http_client.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/pages/village_affairs/dashboard_rules.hpp"
#include "client/pages/village_affairs/figure_widgets.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/frames.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client {
namespace {

// The handles are empty until build assigns them; load_dashboard relies on that to tell whether
// the page has been built.
struct Dashboard {
    tk::Widget asof;
    // The eight sections, emptied and painted again by every load.
    tk::Widget totals, death, elderly, month, special, age, elderly_bars, misc;
    // The number of the latest load. An answer carries the number it was started with and is
    // dropped if this one has moved on.
    std::uint64_t load_seq = 0;
};

// Takes theme colour names and resolves them through color(), so a literal colour value does not
// belong here. The left justify matters for text that wraps onto several lines.
tk::Widget label(const tk::Widget& parent, const std::string& text, const FontSpec& f, const std::string& fg,
                 const std::string& bg) {
    return tk::create(parent, "label", {"-text", text, "-font", parent.rt().font(f), "-foreground", color(fg),
                                        "-background", color(bg), "-anchor", "w", "-justify", "left"});
}

tk::Widget heading(const tk::Widget& section, const std::string& text) {
    tk::Widget h = label(section, text, font(14, "bold"), "ink", "panel");
    h.pack({"-fill", "x", "-pady", tk::Obj::list({4, 6})});
    return h;
}

// Does nothing without a target, so callers can pass the optional as it is.
void open_target(MainPage& page, const std::optional<StatTarget>& target) {
    if (target) page.stat_goto(target->kind, target->filters);
}

// One statistic card; with a target it has the accent border and opens its list on a click.
tk::Widget dash_card(MainPage& page, const tk::Widget& parent, const DashCard& card) {
    const tk::RoundedFrame frame(parent, {.fill = "stat", .border = card.target ? "accent" : "line", .surface = "panel",
                                          .radius = 14, .padding = 10});
    label(frame.body(), card.title, font(11), "muted", "stat").pack({"-fill", "x"});
    label(frame.body(), card.value, font(22, "bold"), "accent", "stat").pack({"-fill", "x"});
    // The target is copied into the handler, because the card belongs to a temporary vector that
    // is gone once paint has finished.
    if (card.target) clickable(frame.widget(), [&page, target = card.target] { open_target(page, target); });
    // Returns the outer widget unplaced; the caller must put it into a layout.
    return frame.widget();
}

// A row of cards sharing the width equally, 6 px apart.
void card_row(MainPage& page, const tk::Widget& section, const std::vector<DashCard>& cards) {
    const tk::Widget row = tk::create(section, "frame", {"-background", color("panel")});
    row.pack({"-fill", "x"});
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const int c = static_cast<int>(i);
        // Padding goes on the inner sides only: of five cards the first gets (0,3), the middle
        // ones (3,3) and the last (3,0).
        dash_card(page, row, cards[i]).grid({"-row", 0, "-column", c, "-sticky", "nsew", "-padx", tk::Obj::list({c ? 3 : 0, i + 1 < cards.size() ? 3 : 0})});
        // The uniform group keeps the columns equally wide even when one figure is much longer
        // than the others.
        row.rt().call({"grid", "columnconfigure", row.path(), c, "-weight", 1, "-uniform", "dashcard"});
    }
}

// Unlike dash_card, this packs the outer frame itself and returns the body, into which the caller
// adds its rows.
tk::Widget box(const tk::Widget& parent, const std::string& title) {
    const tk::RoundedFrame frame(parent, {.fill = "stat", .border = "line", .surface = "panel", .radius = 14, .padding = 10});
    label(frame.body(), title, font(14, "bold"), "ink", "stat").pack({"-fill", "x", "-pady", tk::Obj::list({0, 6})});
    frame.widget().pack({"-fill", "both", "-expand", 1});
    return frame.body();
}

// A text of at least `width` pixels (more when it needs it), packed left in `row`.
void cell(const tk::Widget& row, int width, const std::string& text, const FontSpec& f, const std::string& fg,
          bool right = false) {
    const tk::Widget b = tk::min_box(row, width, 1);
    tk::Widget l = label(b, text, f, fg, "stat");
    l.configure({"-anchor", right ? "e" : "w"});
    tk::fill_box(b, l);
    b.pack({"-side", "left"});
}

// Draws one titled list of bars. The scale is found before the first row, since each bar is
// measured against the largest value. In a compact list with values 40 and 160 the scale is 160
// and the span 120, so the bars are 30 and 120 px long; a value of 0 still shows 8 px.
void dash_bars(MainPage& page, const tk::Widget& parent, const std::string& title, const std::vector<DashBar>& bars,
               bool compact) {
    const tk::Widget body = box(parent, title);
    std::vector<double> values;
    for (const DashBar& b : bars) values.push_back(b.value);
    const double scale = bar_scale(values);
    const int span = compact ? 120 : 220;
    bool any_action = false;
    // Decides the value colour for the whole list: one bar with a target is enough to give all
    // values the accent colour. Clicking is still set up row by row.
    for (const DashBar& b : bars) any_action = any_action || b.target.has_value();
    for (const DashBar& b : bars) {
        const tk::Widget row = tk::create(body, "frame", {"-background", color("stat")});
        row.pack({"-fill", "x", "-pady", 2});
        cell(row, compact ? 64 : 80, b.label, font(12), "ink2");
        bar_track(row, span, 12, bar_length(b.value, scale, span, 8), "line", "accent", "stat").pack({"-side", "left", "-padx", 6});
        cell(row, compact ? 56 : 70, b.text, font(12, "bold"), any_action ? "accent" : "ink", true);
        if (b.target) clickable(row, [&page, target = b.target] { open_target(page, target); });
    }
    tk::create(body, "frame", {"-background", color("stat"), "-height", 8}).pack({"-fill", "x"});
}

void grid_box(MainPage& page, const tk::Widget& parent, const std::vector<GridHeatRow>& rows) {
    const tk::Widget body = box(parent, "网格巡查覆盖率 / 未办结调解");
    // Starting at 1 keeps the scale above 0 when all rates are 0. The best grid sets the scale,
    // not 100 %: with rates 40 and 80 the bars are 110 and 220 px long, so a full bar does not
    // mean full coverage.
    int top = 1;
    for (const GridHeatRow& r : rows) top = std::max(top, r.rate);
    for (const GridHeatRow& r : rows) {
        const tk::Widget row = tk::create(body, "frame", {"-background", color("stat")});
        row.pack({"-fill", "x", "-pady", 2});
        cell(row, 90, r.name, font(12), "ink2");
        bar_track(row, 220, 12, bar_length(r.rate, top, 220, 8), "line", "accent", "stat").pack({"-side", "left", "-padx", 6});
        cell(row, 110, r.text, font(12), "accent");
        // Each row opens the same unfiltered grid list, so nothing of the row is captured.
        clickable(row, [&page] { page.stat_goto("grids"); });
    }
}

// Replaces the contents of all sections with those of one answer. The headings are created inside
// the sections, so clearing removes them too and they must be made again each time.
void paint(MainPage& page, const Dashboard& d, const Json& a) {
    // Without this a reload would add a second set of cards below the first. The date label sits
    // in the toolbar and is only given new text.
    for (const tk::Widget& section : {d.totals, d.death, d.elderly, d.month, d.special, d.age, d.elderly_bars, d.misc})
        clear_children(section);
    d.asof.configure({"-text", "统计日 " + string_at(a, "as_of") + "\u3000点数字查看明细"});
    card_row(page, d.totals, dash_totals(a));
    heading(d.death, "去世统计");
    card_row(page, d.death, dash_death(a));
    heading(d.elderly, "高龄人员统计（在世，满龄累计）");
    if (const auto elderly = dash_elderly(a); !elderly.empty())
        card_row(page, d.elderly, elderly);
    else
        label(d.elderly, "暂无数据", font(12), "muted", "panel").pack({"-anchor", "w"});
    heading(d.month, "本月动态");
    card_row(page, d.month, dash_month(a));
    // Puts a short note in the column when there are no bars, where dash_bars would draw a box
    // with nothing but its title. The lists are compact because three of them share one row.
    const auto chart = [&](const tk::Widget& column, const char* title, const char* none, const std::vector<DashBar>& bars) {
        if (bars.empty())
            label(column, none, font(12), "muted", "panel").pack({"-anchor", "w"});
        else
            dash_bars(page, column, title, bars, true);
    };
    chart(d.special, "专项占比", "专项占比：暂无", dash_special_bars(a));
    chart(d.age, "年龄结构", "年龄结构：暂无", dash_age_bars(a));
    chart(d.elderly_bars, "高龄档位对比", "高龄档位：暂无", dash_elderly_bars(a));
    // This section holds two independent boxes, and either may be missing. The spacer belongs to
    // the first one, so a lone grid box has no gap above it.
    if (const auto misc = dash_misc_bars(a); !misc.empty()) {
        dash_bars(page, d.misc, "性别与调解诉求状态", misc, false);
        tk::create(d.misc, "frame", {"-background", color("panel"), "-height", 8}).pack({"-fill", "x"});
    }
    if (const auto grids = dash_grid_rows(a); !grids.empty()) grid_box(page, d.misc, grids);
}

// Asks for the figures and paints them if no newer load has started by then. Used for both showing
// the page and the reload button.
void load_dashboard(MainPage& page, const std::shared_ptr<Dashboard>& d) {
    // An empty path means build has not run yet, so there is nothing to paint into and no request
    // is made.
    if (d->totals.path().empty()) return;
    // Raised before the request starts. If the button is pressed twice, the loads get 1 and 2;
    // answer 1 then finds load_seq at 2 and is dropped, whichever arrives first.
    const std::uint64_t seq = ++d->load_seq;
    page.run_async([] { return api().get("/api/dashboard"); }, [&page, d, seq](tk::Result<Json> r) {
        if (seq != d->load_seq) return;  // a newer load paints instead
        // The predicate becomes true once a newer load has started, which lets load_failed tell
        // that this failure is out of date.
        if (!r.ok()) return page.load_failed("dashboard", r.error(), [d, seq] { return d->load_seq != seq; });
        paint(page, *d, r.value());
    });
}

// Creates the lasting frames and stores their handles in `d`. Sections are packed as they are
// created, so the order of the section() calls is the order on the page.
void build(MainPage& page, const std::shared_ptr<Dashboard>& d, const tk::Widget& parent) {
    const tk::ScrollFrame scroll(parent, "panel");
    scroll.widget().pack({"-fill", "both", "-expand", 1});
    const tk::Widget inner = tk::create(scroll.body(), "frame", {"-background", color("panel")});
    inner.pack({"-fill", "both", "-expand", 1, "-padx", 12, "-pady", 8});
    const tk::Widget tools = tk::create(inner, "frame", {"-background", color("panel")});
    tools.pack({"-fill", "x", "-pady", tk::Obj::list({0, 8})});
    list_button(tools, "刷新看板", ListButtonStyle::accent, 100, [&page, d] { load_dashboard(page, d); }).pack({"-side", "left"});
    d->asof = label(tools, "", font(12), "muted", "panel");
    d->asof.pack({"-side", "left", "-padx", 12, "-fill", "x", "-expand", 1});
    tk::wrap_to_width(d->asof);
    const auto section = [&](const tk::Widget& in) {
        tk::Widget s = tk::create(in, "frame", {"-background", color("panel")});
        s.pack({"-fill", "x", "-pady", tk::Obj::list({0, 10})});
        return s;
    };
    d->totals = section(inner);
    d->death = section(inner);
    d->elderly = section(inner);
    d->month = section(inner);
    // Kept out of Dashboard because it is never emptied itself: clearing it would destroy the
    // three chart columns that later loads paint into.
    const tk::Widget charts = section(inner);
    tk::Runtime& rt = parent.rt();
    int column = 0;
    // Goes through pointers so that the loop assigns the handles inside `d`. The columns are
    // equally wide, with padding (0,4), (4,4) and (4,0), which leaves 8 px between them.
    for (tk::Widget* w : {&d->special, &d->age, &d->elderly_bars}) {
        *w = tk::create(charts, "frame", {"-background", color("panel")});
        w->grid({"-row", 0, "-column", column, "-sticky", "nsew", "-padx", tk::Obj::list({column ? 4 : 0, column < 2 ? 4 : 0})});
        rt.call({"grid", "columnconfigure", charts.path(), column, "-weight", 1, "-uniform", "dashchart"});
        ++column;
    }
    d->misc = section(inner);
}

}  // namespace

void register_dashboard_page(MainPage& page) {
    // One object for both closures: the builder fills in the widgets that the loader later paints.
    auto d = std::make_shared<Dashboard>();
    page.builders["dashboard"] = [&page, d](const tk::Widget& parent) { build(page, d, parent); };
    page.loaders["dashboard"] = [&page, d] { load_dashboard(page, d); };
}

}  // namespace vamor::client
