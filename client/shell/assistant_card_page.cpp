/*
 * Builds the assistant's home page, a scrolling grid of feature cards that open their pages, and
 * fits the grid to the window. build_assistant_home creates the widgets and lays them out once;
 * later size events restart a short timer that calls lay_out again. lay_out measures the width,
 * asks card_layout for columns and card width, and moves the cards only when the result has really
 * changed. The grid's widgets and last layout live in a shared CardGrid, which the event handlers
 * keep alive after the builder returns.
 */
#include "client/shell/assistant_card_page.hpp"

#include <algorithm>
#include <cstdlib>

#include "client/look.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/frames.hpp"

namespace vamor::client {
namespace {

// Pixels. kGap is the space to the right of and below a card, and also enters the column count.
constexpr int kMinCard = 220, kMaxCard = 320, kGap = 14;

struct CardGrid {
    tk::Widget grid;
    std::vector<std::pair<tk::Widget, tk::Widget>> cards;  // card, its description
    // The layout applied last, not the one measured last; zeros make the first pass apply its
    // result.
    int last_columns = 0, last_width = 0;
    bool running = false;
    tk::TimerId pending = 0;
};

void lay_out(const std::shared_ptr<CardGrid>& g, const tk::Widget& page) {
    // Returns early when a pass is already under way, when there are no cards to place, or when a
    // delayed call finds the grid destroyed.
    if (g->running || g->cards.empty() || !g->grid.exists()) return;
    g->running = true;
    tk::Runtime& rt = g->grid.rt();
    int width = std::stoi(rt.call({"winfo", "width", g->grid.path()}).text());
    // Before Tk has sized the grid it reports a tiny width such as 1. The page's width less 40
    // stands in, so a page of 1000 px is laid out for 960 at once.
    if (width < 80) width = std::max(kMinCard, std::stoi(rt.call({"winfo", "width", page.path()}).text()) - 40);
    const CardLayout l = card_layout(width, static_cast<int>(g->cards.size()));
    // Moving cards can resize the grid and raise another size event; stopping at an unchanged
    // result ends that circle. Changes under 6 px are ignored, but they are measured from the
    // applied width, so slow resizing still adds up: from 300, 305 is skipped and 306 is applied.
    if (!(l.columns == g->last_columns && std::abs(l.card_width - g->last_width) < 6)) {
        g->last_columns = l.columns;
        g->last_width = l.card_width;
        for (std::size_t i = 0; i < g->cards.size(); ++i) {
            const auto& [card, desc] = g->cards[i];
            rt.call({"grid", "columnconfigure", card.path(), 0, "-minsize", l.card_width});
            // The text has 18 px of padding on both sides, 36 in all, so wrapping at the card
            // width less 40 keeps lines inside the card.
            desc.configure({"-wraplength", std::max(120, l.card_width - 40)});
            // Cards of one row share its height: the tallest description sets it.
            card.grid({"-row", static_cast<int>(i) / l.columns, "-column", static_cast<int>(i) % l.columns, "-sticky",
                       "nsew", "-padx", tk::Obj::list({0, kGap}), "-pady", tk::Obj::list({0, kGap})});
        }
    }
    g->running = false;
}

}  // namespace

// For 960 px and six cards, 974 / 234 gives 4 columns, and (960 - 70) / 4 gives cards of 222 px.
// With two cards the count stops at 2 and the width of 459 is cut to 320. The lower bound of one
// column holds for no cards or a tiny width too, and keeps the division from hitting zero.
CardLayout card_layout(int width, int cards) {
    CardLayout l;
    l.columns = std::clamp((width + kGap) / (kMinCard + kGap), 1, std::max(1, cards));
    l.card_width = std::clamp((width - kGap * (l.columns + 1)) / l.columns, kMinCard, kMaxCard);
    return l;
}

void MainPage::build_assistant_home(const tk::Widget& parent) {
    tk::ScrollFrame scroll(parent, "bg");
    scroll.widget().pack({"-fill", "both", "-expand", 1});
    const tk::Widget& area = scroll.body();
    tk::create(area, "label", {"-text", "选择一项业务功能进入", "-font", rt().font(font(13)), "-foreground", color("muted"),
                               "-background", color("bg"), "-anchor", "w"})
        .pack({"-fill", "x", "-padx", 4, "-pady", tk::Obj::list({0, 14})});
    auto g = std::make_shared<CardGrid>();
    g->grid = tk::create(area, "frame", {"-background", color("bg")});
    g->grid.pack({"-fill", "x", "-expand", 1});

    const NavMenu* assistant = visible_menu("assistant");
    // Without a visible assistant menu the loop runs over an empty list and only the heading is
    // shown. The list is a temporary copy that ends with the loop, so the handlers below copy
    // `kind` and must not hold on to `fc`.
    for (const FeatureCard& fc : assistant ? assistant->feature_cards : std::vector<FeatureCard>{}) {
        const std::string tone = fc.tone.empty() ? color("accent_soft") : fc.tone;
        // At least 148 px high and as tall as its text needs, so that "进入 →" is never cut off.
        tk::Widget card = tk::create(g->grid, "frame", {"-background", tone, "-highlightthickness", 1,
                                                        "-highlightbackground", color("line"), "-cursor", "hand2"});
        // The smallest width serves until lay_out sets the real one; the weight lets the inner
        // frame fill a card stretched by a taller neighbour.
        rt().call({"grid", "columnconfigure", card.path(), 0, "-minsize", kMinCard, "-weight", 1});
        rt().call({"grid", "rowconfigure", card.path(), 0, "-minsize", 148, "-weight", 1});
        tk::Widget inner = tk::create(card, "frame", {"-background", tone, "-cursor", "hand2"});
        inner.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
        tk::Widget title = tk::create(inner, "label", {"-text", fc.title, "-font", rt().font(font(18, "bold")),
                                                       "-foreground", color("ink"), "-background", tone, "-anchor", "w",
                                                       "-cursor", "hand2"});
        title.pack({"-side", "top", "-fill", "x", "-padx", 18, "-pady", tk::Obj::list({20, 6})});
        tk::Widget desc = tk::create(inner, "label", {"-text", fc.desc, "-font", rt().font(font(12)), "-foreground",
                                                      color("ink2"), "-background", tone, "-anchor", "w", "-justify",
                                                      "left", "-wraplength", kMinCard - 40, "-cursor", "hand2"});
        desc.pack({"-side", "top", "-fill", "x", "-padx", 18, "-pady", tk::Obj::list({0, 8})});
        // 88 × 30 at least, below the text.
        const tk::Widget go_box = tk::min_box(inner, 88, 30);
        tk::Widget go = tk::create(go_box, "button", {"-text", "进入 →", "-font", rt().font(font(12)), "-background",
                                                     color("accent"), "-activebackground", color("accent_hover"),
                                                     "-foreground", "#FFFFFF", "-activeforeground", "#FFFFFF",
                                                     "-relief", "flat", "-borderwidth", 0, "-cursor", "hand2"});
        go.configure({"-command", go.command([this, kind = fc.kind](const std::vector<std::string>&) { show_kind(kind); })});
        tk::fill_box(go_box, go);
        go_box.pack({"-side", "top", "-anchor", "w", "-padx", 18, "-pady", tk::Obj::list({0, 14})});
        // The whole card opens its page, not only its button.
        const auto open = [this, kind = fc.kind](const std::vector<std::string>&) { show_kind(kind); };
        // Tk sends a click to the widget under the pointer, not to its parent frame, so every
        // layer needs the binding. The button is left out because its own command already opens
        // the page.
        for (const tk::Widget& w : {card, inner, title, desc}) w.bind("<ButtonRelease-1>", open);
        g->cards.emplace_back(card, desc);
    }

    lay_out(g, parent);
    // Resizing sends many size events: lay out once, 100 ms after the last of them.
    const auto schedule = [this, g, parent](const std::vector<std::string>&) {
        rt().ui().cancel(g->pending);
        g->pending = rt().ui().after(100, [g, parent] { lay_out(g, parent); }, g->grid.life());
    };
    g->grid.bind("<Configure>", schedule);
}

}  // namespace vamor::client
