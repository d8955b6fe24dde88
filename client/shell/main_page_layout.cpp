// The fixed parts of the main page: sidebar, tab row, header, statistics strip and body.
#include <algorithm>

#include "client/look.hpp"
#include "client/shell/main_page.hpp"
#include "client/shell/working_note.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/message_box.hpp"

namespace vamor::client {
namespace {

// The widest the sidebar's brand lines grow before they wrap.
constexpr int kSideBrandWrap = 210;

// A flat Tk button in the sidebar or tab row, with a hover colour.
tk::Widget flat_button(const tk::Widget& parent, const std::string& text, const std::string& bg, const std::string& hover,
                       const std::string& fg, const FontSpec& f, std::function<void()> on_click) {
    // The caller places the button and may override its padding. Text colour is the same with and
    // without the pointer over it, so only the background changes on hover.
    tk::Widget b = tk::create(parent, "button",
                              {"-text", text, "-anchor", "w", "-relief", "flat", "-borderwidth", 0, "-highlightthickness", 0,
                               "-background", bg, "-activebackground", hover, "-foreground", fg, "-activeforeground", fg,
                               "-font", parent.rt().font(f), "-cursor", "hand2", "-padx", 12});
    b.configure({"-command", b.command([fn = std::move(on_click)](const std::vector<std::string>&) { fn(); })});
    return b;
}

}  // namespace

// Packing order decides the layout: brand and menu buttons stack down from the top, while of the
// buttons packed at the bottom the first ends up lowest, so 修改密码 stands under 复制手机地址.
void MainPage::build_sidebar(const tk::Widget& side) {
    const std::string bg = color("sidebar");
    // Placed, not packed, so it takes no room from the packed widgets: it lies over the right
    // edge, 3 px wide. The buttons' right padding of 13 is their left padding of 10 plus this
    // strip.
    tk::create(side, "frame", {"-background", color("accent"), "-width", 3})
        .place({"-relx", 1, "-x", -3, "-y", 0, "-width", 3, "-relheight", 1});
    tk::Widget brand = tk::create(side, "frame", {"-background", bg});
    brand.pack({"-side", "top", "-fill", "x", "-padx", 12, "-pady", tk::Obj::list({18, 8})});
    tk::create(brand, "label", {"-text", "数字乡村", "-font", rt().font(font(11, "bold")), "-foreground",
                                color("accent_glow"), "-background", bg, "-anchor", "w"})
        .pack({"-fill", "x"});
    // The sidebar grows past its 176 px for a brand that needs it, up to kSideBrandWrap: a short
    // name such as "本村（单机版）" stays on one line instead of leaving its "）" alone on the next.
    side_brand = tk::create(brand, "label", {"-text", "Vamor系统", "-font", rt().font(display_font(16)), "-foreground",
                                             "#F4FFF9", "-background", bg, "-anchor", "w", "-justify", "left",
                                             "-wraplength", kSideBrandWrap});
    side_brand.pack({"-fill", "x", "-pady", tk::Obj::list({4, 0})});
    side_sub = tk::create(brand, "label", {"-text", "", "-font", rt().font(font(10)), "-foreground", color("side_muted"),
                                           "-background", bg, "-anchor", "w", "-justify", "left", "-wraplength",
                                           kSideBrandWrap});
    side_sub.pack({"-fill", "x", "-pady", tk::Obj::list({2, 0})});
    tk::create(brand, "frame", {"-background", color("accent"), "-width", 40, "-height", 2})
        .pack({"-anchor", "w", "-pady", tk::Obj::list({8, 0})});

    for (const NavMenu& m : menus) {
        // The id is copied into the callback, so a click does not depend on the loop's reference
        // into menus.
        tk::Widget b = flat_button(side, m.title, bg, color("sidebar2"), color("side_text"), font(14),
                                   [this, id = m.id] { select_menu(id); });
        b.configure({"-pady", 8});
        b.pack({"-side", "top", "-fill", "x", "-padx", tk::Obj::list({10, 13}), "-pady", 3});
        nav_btns[m.id] = b;
    }

    if (is_admin) {
        const tk::Widget lowest = flat_button(side, "修改密码", bg, color("sidebar2"), color("side_muted"), font(12),
                                              [this] { change_password(); });
        lowest.pack({"-side", "bottom", "-fill", "x", "-padx", tk::Obj::list({10, 13}), "-pady", tk::Obj::list({0, 58})});
        // A low window (a small screen under a panel) takes the room under it before any button.
        side.bind("<Configure>", [side, lowest](const std::vector<std::string>& size) {
            tk::Runtime& rt = side.rt();
            const auto pady = rt.call({"dict", "get", rt.call({"pack", "info", lowest.path()}), "-pady"}).elements();
            // Tk reports the padding as one number when both sides are equal and as a pair
            // otherwise; the last element is the bottom gap in both cases.
            const int now = std::stoi(pady.back().text());
            // The height wanted without the present gap. Leaving the gap out keeps the result the
            // same whatever the gap is now, so the adjustment settles instead of swinging.
            const int need = std::stoi(rt.call({"winfo", "reqheight", side.path()}).text()) - now;
            // With 600 px needed, a height of 640 leaves a gap of 40, 700 gives the full 58, and
            // 590 gives 0.
            const int gap = std::clamp(std::stoi(size.at(0)) - need, 0, 58);
            // Repacking asks for a new layout, which can raise <Configure> again; doing it only
            // for a changed gap ends that round.
            if (gap != now) rt.call({"pack", "configure", lowest.path(), "-pady", tk::Obj::list({0, gap})});
        }, "%h");
    }
    flat_button(side, "复制手机地址", bg, color("sidebar2"), color("accent_glow"), font(11),
                [this] { copy_phone_address(); })
        .pack({"-side", "bottom", "-fill", "x", "-padx", tk::Obj::list({10, 13}), "-pady", tk::Obj::list({0, 4})});
    // Comes last because side_brand and side_sub must exist by then.
    apply_org_brand();
}

// A missing hook and an empty address take the same way out: the exception thrown here is caught
// below and shown as an error box, and the clipboard is left untouched.
void MainPage::copy_phone_address() {
    try {
        const std::string address = hooks.shared_service_address ? hooks.shared_service_address() : std::string();
        if (address.empty()) throw std::runtime_error("未找到本机局域网地址");
        // Append adds to what the application already has on the clipboard, so it is cleared
        // first. The "--" below keeps an address from being read as an option.
        rt().call({"clipboard", "clear", "-displayof", frame_.path()});
        rt().call({"clipboard", "append", "-displayof", frame_.path(), "--", address});
        tk::show_message(rt(), {.title = "分享地址",
                                .text = "已复制：\n" + address + "\n\n手机或其他电脑连同一 WiFi，服务地址填此地址即可共用本机数据。",
                                .icon = "info",
                                .type = "ok",
                                .parent = {}});
    } catch (const std::exception& e) {
        tk::show_message(rt(), {.title = "失败", .text = e.what(), .icon = "error", .type = "ok", .parent = {}});
    }
}

// Lays out four grid rows: tab bar, header, statistics strip and body. Only row 3 has weight, so
// spare height goes to the body. Has to run before the first show_kind, which writes to title_lbl
// and hint_lbl, packs its page into body and refills tab_row_.
void MainPage::build_content(const tk::Widget& content) {
    rt().call({"grid", "columnconfigure", content.path(), 0, "-weight", 1});
    rt().call({"grid", "rowconfigure", content.path(), 3, "-weight", 1});

    tk::Widget bar = tk::create(content, "frame", {"-background", color("topbar")});
    bar.grid({"-row", 0, "-column", 0, "-sticky", "ew"});
    // Tabs wrap onto a second row when a menu has more than the bar holds; they are drawn narrow
    // enough that the longest menu (Vamor助手's ten) keeps to one row at 1280 pixels.
    tab_row_.emplace(bar, 6);
    // The tab buttons are created as children of this widget and then handed to tab_row_, see
    // rebuild_top_tabs.
    top_tabs = tab_row_->widget();
    // Close above and below: every pixel of height the shell keeps is a row fewer in a list.
    top_tabs.pack({"-side", "top", "-fill", "x", "-padx", 20, "-pady", 6});
    tk::create(bar, "frame", {"-background", color("line"), "-height", 1}).pack({"-side", "bottom", "-fill", "x"});

    tk::Widget header = tk::create(content, "frame", {"-background", color("bg")});
    header.grid({"-row", 1, "-column", 0, "-sticky", "ew", "-padx", 24, "-pady", tk::Obj::list({8, 6})});
    tk::create(header, "frame", {"-background", color("accent"), "-width", 4, "-height", 28})
        .pack({"-side", "left", "-padx", tk::Obj::list({0, 10})});
    // The text stands only until the first show_kind sets the title of its kind.
    title_lbl = tk::create(header, "label", {"-text", "工作台", "-font", rt().font(display_font(26)), "-foreground",
                                             color("ink"), "-background", color("bg")});
    title_lbl.pack({"-side", "left"});
    // The notes of work running in the background stand at the line's end, where nothing is
    // clickable; packed before the hint.
    const tk::Widget notes = note_area(frame_);
    // The notes belong to frame_ and are only displayed in the header, hence "-in". The packer
    // hands out room in packing order, so coming before the hint keeps their width when a long
    // hint wants the whole line.
    notes.pack({"-in", header.path(), "-side", "right", "-anchor", "s", "-pady", tk::Obj::list({0, 3})});
    hint_lbl = tk::create(header, "label", {"-text", "", "-font", rt().font(font(12)), "-foreground", color("muted"),
                                            "-background", color("bg"), "-anchor", "w", "-justify", "left"});
    // On the title's baseline; two lines of it are no taller than the title. While notes show, it
    // makes room for them: squeezed beside them it would wrap to more lines and move what is under
    // the title line.
    const auto show_hint = [hint = hint_lbl] {
        hint.pack({"-side", "left", "-fill", "x", "-expand", 1, "-anchor", "s", "-padx", tk::Obj::list({14, 0}), "-pady",
                   tk::Obj::list({0, 3})});
    };
    show_hint();
    tk::wrap_to_width(hint_lbl);
    // Runs when the note area changes size, as it does when notes come or go. Comparing what is
    // noted with what is shown makes it act only on a change, so repeated events do not repack the
    // hint.
    notes.bind("<Configure>", [notes, hint = hint_lbl, show_hint](const auto&) {
        tk::Runtime& rt = notes.rt();
        const bool noted = !rt.call({"pack", "slaves", notes.path()}).elements().empty();
        const bool shown = rt.call({"winfo", "manager", hint.path()}).text() == "pack";
        if (noted && shown) rt.call({"pack", "forget", hint.path()});
        if (!noted && !shown) show_hint();
    });

    stats_frame = tk::create(content, "frame", {"-background", color("bg")});
    stats_frame.grid({"-row", 2, "-column", 0, "-sticky", "ew", "-padx", 24, "-pady", tk::Obj::list({0, 10})});
    const auto& counters = STAT_COUNTERS();
    for (std::size_t i = 0; i < counters.size(); ++i) {
        const auto& [key, text] = counters[i];
        // Four counters to a row: index 5 lands in row 1, column 1. The last column has no gap at
        // its right, and only the first row leaves 8 px under it.
        const int row = static_cast<int>(i / 4), col = static_cast<int>(i % 4);
        tk::Widget cell = tk::create(stats_frame, "frame", {"-background", color("stat"), "-highlightthickness", 1,
                                                            "-highlightbackground", color("line"), "-cursor", "hand2"});
        cell.grid({"-row", row, "-column", col, "-sticky", "ew", "-padx", tk::Obj::list({0, col < 3 ? 8 : 0}), "-pady",
                   tk::Obj::list({0, row == 0 ? 8 : 0})});
        // The shared "uniform" group keeps the columns equally wide, however long a counter's text
        // is.
        rt().call({"grid", "columnconfigure", stats_frame.path(), col, "-weight", 1, "-uniform", "stat"});
        tk::Widget name = tk::create(cell, "label", {"-text", text, "-font", rt().font(font(11)), "-foreground",
                                                     color("muted"), "-background", color("stat"), "-anchor", "w"});
        name.pack({"-fill", "x", "-padx", 14, "-pady", tk::Obj::list({10, 0})});
        tk::Widget value = tk::create(cell, "label", {"-text", "0", "-font", rt().font(font(20, "bold")), "-foreground",
                                                      color("accent"), "-background", color("stat"), "-anchor", "w",
                                                      "-cursor", "hand2"});
        value.pack({"-fill", "x", "-padx", 14, "-pady", tk::Obj::list({0, 10})});
        stat_labels[key] = value;
        // Bound to the cell and to both labels, because Tk delivers a click to the widget under
        // the pointer and does not pass it on to the parent frame.
        const auto open = [this, kind = key](const std::vector<std::string>&) { show_kind(kind); };
        cell.bind("<Button-1>", open);
        value.bind("<Button-1>", open);
        name.bind("<Button-1>", open);
    }
    // The strip was gridded just above, so the flag has to say so before it is hidden again.
    stats_shown_ = true;
    set_stats_visible(false);

    // Parent of the pages: panel_page creates them in here, and show_kind keeps one packed at a
    // time.
    body = tk::create(content, "frame", {"-background", color("bg")});
    body.grid({"-row", 3, "-column", 0, "-sticky", "nsew", "-padx", 24, "-pady", tk::Obj::list({0, 12})});
}

// Null for an id that is not in menus. The pointer goes into menus itself, so it must not be kept
// across a change of that list.
const NavMenu* MainPage::visible_menu(const std::string& id) const {
    for (const NavMenu& m : menus)
        if (m.id == id) return &m;
    return nullptr;
}

// Opens the kind last shown under the menu, or its first item when there is none to return to. An
// unknown or empty menu does nothing.
void MainPage::select_menu(const std::string& menu_id) {
    const NavMenu* m = visible_menu(menu_id);
    if (!m || m->items.empty()) return;
    // Starts from its card page on each click, whatever was open there before.
    if (menu_id == "assistant") return void(show_kind("assistant_home"));
    const auto last = menu_last_kind.find(menu_id);
    // The remembered kind is looked up among the items because show_kind also files kinds without
    // a menu under the current one; such a kind matches no item, and the first item opens instead.
    if (last != menu_last_kind.end())
        for (const MenuItem& item : m->items)
            if (item.kind == last->second) return void(show_kind(item.kind));
    show_kind(m->items.front().kind);
}

// Repaints all the menu buttons, so the one lit before goes dark without being remembered. An id
// that matches no button leaves them all unlit.
void MainPage::highlight_primary(const std::string& menu_id) {
    for (const auto& [id, b] : nav_btns) {
        const bool on = id == menu_id;
        const std::string bg = on ? color("sidebar2") : color("sidebar");
        const std::string fg = on ? "#FFFFFF" : color("side_text");
        b.configure({"-background", bg, "-foreground", fg, "-activeforeground", fg});
    }
}

namespace {
// Replaces the wider 12 px that flat_button sets, for the tabs and the back button alike.
constexpr int kTabPadX = 7;
}  // namespace

// Builds the row anew on each call instead of recolouring it, since the menu may have changed and
// the active tab differs in font, colours and outline.
void MainPage::rebuild_top_tabs(const std::string& menu_id, const std::string& active_kind) {
    tab_row_->clear();
    // Dropped together with the row, so that no handle to an earlier button is left when the
    // function returns early below.
    top_tab_btns.clear();
    const NavMenu* m = visible_menu(menu_id);
    if (!m) return;
    // The card page gets an empty row: its cards already lead to the same functions.
    if (m->card_home && active_kind == "assistant_home") return;
    const auto tab_font = [](bool bold) { return font(13, bold ? "bold" : "normal"); };
    if (m->card_home) {
        tk::Widget back = flat_button(top_tabs, "← 功能中心", color("ink"), "#122824", "#FFFFFF", font(13),
                                      [this] { show_kind("assistant_home"); });
        back.configure({"-pady", 6, "-padx", kTabPadX});
        tab_row_->add(back);
    }
    for (const MenuItem& item : m->items) {
        // The back button added above leads there, so a tab of its own would repeat it.
        if (m->card_home && item.kind == "assistant_home") continue;
        const bool active = item.kind == active_kind;
        const std::string kind = item.kind;
        tk::Widget b = flat_button(top_tabs, item.title, active ? color("accent") : "#FFFFFF",
                                   active ? color("accent_hover") : color("accent_soft"),
                                   active ? "#FFFFFF" : color("ink2"), tab_font(active), [this, kind] {
                                       // The two action kinds are caught before show_kind, which
                                       // would make them the current kind and retitle the page
                                       // before ensure_page refuses them.
                                       if (kind == "_password") {
                                           change_password();
                                       } else if (kind == "_check_update") {
                                           check_for_updates(false);
                                       } else {
                                           show_kind(kind);
                                       }
                                   });
        // The filled active tab needs no outline; the white ones get a 1 px line to stand out from
        // the bar.
        b.configure({"-pady", 7, "-padx", kTabPadX, "-highlightthickness", active ? 0 : 1, "-highlightbackground", color("line")});
        tab_row_->add(b);
        top_tab_btns[kind] = b;
    }
}

}  // namespace vamor::client
