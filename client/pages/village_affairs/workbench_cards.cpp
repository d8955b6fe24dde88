// The workbench's card area: ten cards of figures in as many equal columns as fit whole, and the
// special-care tile in the card 优抚残疾.
#include <algorithm>

#include "client/look.hpp"
#include "client/pages/village_affairs/figure_widgets.hpp"
#include "client/pages/village_affairs/workbench_page.hpp"
#include "client/pages/village_affairs/workbench_rules.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/frames.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client {
namespace {

constexpr int kMaxColumns = 10;
constexpr int kMinCardWidth = 96;
// The tile's own colours: a grey of its own, not of the theme.
constexpr const char* kTileFill = "#EBEBEB";  // gray92
constexpr const char* kTileNote = "#7F7F7F";  // gray50

int pixels(const tk::Widget& w, const char* what) { return std::stoi(w.rt().call({"winfo", what, w.path()}).text()); }

tk::Widget label(const tk::Widget& parent, const std::string& text, const FontSpec& f, const std::string& fg,
                 const std::string& bg) {
    return tk::create(parent, "label", {"-text", text, "-font", parent.rt().font(f), "-foreground", color(fg),
                                        "-background", color(bg), "-anchor", "w"});
}

// The special-care tile: title, count and note; a click opens the special-care veterans.
tk::Widget youfu_tile(MainPage& page, const tk::Widget& parent, const std::string& count) {
    const tk::RoundedFrame tile(parent, {.fill = kTileFill, .border = "", .surface = "panel", .radius = 8, .padding = 6});
    const tk::Widget& body = tile.body();
    label(body, "优抚对象", font(13, "bold"), "ink", kTileFill).pack({"-fill", "x", "-padx", tk::Obj::list({4, 0})});
    label(body, count, font(22, "bold"), "ink", kTileFill).pack({"-fill", "x", "-padx", tk::Obj::list({4, 0})});
    label(body, "退役军人满60周岁", font(11), kTileNote, kTileFill).pack({"-fill", "x", "-padx", tk::Obj::list({4, 0})});
    clickable(tile.widget(), [&page] { page.wb_open_kind("veterans", {.service_status = "优抚对象"}); });
    return tile.widget();
}

tk::Widget group_card(MainPage& page, const tk::Widget& parent, const WbCard& card, const std::string& youfu) {
    const tk::RoundedFrame frame(parent, {.fill = "panel", .border = "line", .surface = "panel", .radius = 12, .padding = 10});
    const tk::Widget& body = frame.body();
    label(body, card.title, font(13, "bold"), "accent", "panel").pack({"-fill", "x", "-pady", tk::Obj::list({0, 4})});
    for (const WbEntry& e : card.entries) {
        // Each entry is one row of the card, so that the tile can stand before one of them.
        const tk::Widget row = tk::create(body, "frame", {"-background", color("panel")});
        label(row, e.figure, font(15, "bold"), "accent", "panel").pack({"-side", "right", "-padx", tk::Obj::list({8, 0})});
        label(row, e.label, font(12), "ink2", "panel").pack({"-side", "left"});
        if (card.title == kYoufuCard && e.label == kYoufuBefore)
            youfu_tile(page, body, youfu).pack({"-fill", "x", "-pady", tk::Obj::list({2, 4})});
        row.pack({"-fill", "x"});
        clickable(row, [&page, kind = e.kind, filters = e.filters] { page.wb_open_kind(kind, filters); });
    }
    return frame.widget();
}

}  // namespace

void layout_wb_cards(WorkbenchState& wb) {
    const tk::Widget& area = wb.groups;
    if (area.path().empty() || !area.exists() || wb.card_least <= 0) return;
    tk::Runtime& rt = area.rt();
    const auto cards = rt.call({"winfo", "children", area.path()}).elements();
    const int width = pixels(area, "width");
    // 4 px around each card.
    const int columns = width > 1 ? std::clamp(width / (wb.card_least + 8), 1, kMaxColumns) : std::max(1, wb.card_columns);
    if (columns == wb.card_columns && !cards.empty() && rt.call({"winfo", "manager", cards.front()}).text() == "grid") return;
    for (int c = 0; c < std::max(columns, wb.card_columns); ++c)
        rt.call({"grid", "columnconfigure", area.path(), c, "-weight", c < columns ? 1 : 0, "-uniform",
                 c < columns ? "wbcard" : ""});
    for (std::size_t i = 0; i < cards.size(); ++i)
        rt.call({"grid", cards[i], "-row", static_cast<int>(i) / columns, "-column", static_cast<int>(i) % columns,
                 "-sticky", "nsew", "-padx", 4, "-pady", 4});
    wb.card_columns = columns;
}

void paint_wb_cards(MainPage& page, WorkbenchState& wb, const std::vector<WbCard>& cards, const std::string& youfu) {
    const tk::Widget& area = wb.groups;
    tk::Runtime& rt = area.rt();
    clear_children(area);
    std::vector<tk::Widget> made;
    for (const WbCard& card : cards) made.push_back(group_card(page, area, card, youfu));
    // The widths the cards ask for are known once Tk has laid them out.
    rt.call({"update", "idletasks"});
    wb.card_least = kMinCardWidth;
    for (const tk::Widget& w : made) wb.card_least = std::max(wb.card_least, pixels(w, "reqwidth"));
    wb.card_columns = 0;
    layout_wb_cards(wb);
}

}  // namespace vamor::client
