/*
 * Draws a person as a card of chips, text lines and buttons, and arranges several cards in a grid
 * that follows its host's width. make_person_card cleans its input, builds the widgets and returns
 * the frame with two closures, one that sets the card's width and one that tells the least width
 * it needs. The grid builds its cards in small batches; reflow then asks each for its least width,
 * settles the columns and sets the widths. A shared GridState ties the batches to the resize
 * handler.
 */
#include "client/pages/households_residents/person_card.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "client/extensions.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/card_pens.hpp"
#include "client/pages/households_residents/dossier_model.hpp"
#include "client/pages/households_residents/household_windows.hpp"
#include "client/pages/households_residents/life_events.hpp"
#include "client/pages/households_residents/person_card_model.hpp"
#include "client/shell/main_page.hpp"
#include "client/shell/page_catalogue.hpp"
#include "client/tk/flow_row.hpp"
#include "client/tk/frames.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/tcl_error.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

constexpr const char* kWide = "\u3000";
constexpr const char* kDedupeProof = "_vamor_resident_card_tags_dedupe.txt";
// A chip's value keeps this many pixels before it wraps: an 18-digit ID number or a phone number
// stays whole on its line.
constexpr int kLeastValue = 220;

tk::Widget text_label(const tk::Widget& parent, const std::string& text, int size, const std::string& fg,
                      const std::string& bg, const std::string& weight = "normal") {
    return tk::create(parent, "label",
                      {"-text", text, "-font", parent.rt().font(font(size, weight)), "-foreground", color(fg),
                       "-background", color(bg), "-anchor", "w", "-justify", "left"});
}

// The host's top-level window, or the main window.
tk::Widget toast_host(MainPage& page, const tk::Widget& host) {
    // A host whose window has been closed meanwhile falls through to the page's top-level window,
    // so the toast gets a parent that exists.
    if (!host.path().empty() && host.exists()) return host;
    return tk::Widget(page.rt(), page.rt().call({"winfo", "toplevel", page.widget().path()}).text());
}

// Makes `w` and its descendants except buttons show a hand and run `fn` on a left click.
void clickable(const tk::Widget& w, const std::function<void()>& fn) {
    w.configure({"-cursor", "hand2"});
    w.bind("<Button-1>", [fn](const auto&) { fn(); });
}

}  // namespace

void copy_to_clipboard(MainPage& page, const std::string& text, const std::string& field, const tk::Widget& host) {
    // Text that copyable() refuses leaves the clipboard as it was and shows no toast.
    if (!copyable(text)) return;
    const tk::Widget where = toast_host(page, host);
    tk::Runtime& rt = page.rt();
    try {
        // Tk's append adds to what the clipboard holds, so it is cleared first. The "--" ends the
        // options, so a text such as "-5" is taken as data.
        rt.call({"clipboard", "clear", "-displayof", where.path()});
        rt.call({"clipboard", "append", "-displayof", where.path(), "--", trim(text)});
    } catch (const std::exception& e) {
        // A failed copy ends here with an error box, so the toast appears only after both
        // clipboard calls succeeded.
        tk::show_message(rt, {.title = "复制失败", .text = e.what(), .icon = "error", .type = "ok", .parent = where.path()});
        return;
    }
    const tk::Widget toast = tk::create(where, "label",
                                        {"-text", copy_toast_text(field, text), "-font", rt.font(font(12)),
                                         "-foreground", "#FFFFFF", "-background", color("ink"), "-padx", 14, "-pady", 6});
    // Centres the toast with its bottom edge at 96 % of the window's height; the raise below keeps
    // it above widgets that share the window.
    toast.place({"-relx", 0.5, "-rely", 0.96, "-anchor", "s"});
    rt.call({"raise", toast.path()});
    rt.ui().after(1400, [toast] { toast.destroy(); }, toast.life());
}

namespace {

// A chip and its inner row (the label, then the value).
struct Chip {
    // `outer` is what gets placed, `row` is where a pen is attached and the parts are measured,
    // and `value` is the label whose wrapping changes with the card's width.
    tk::Widget outer, row, value;
};

Chip copyable_chip(MainPage& page, const tk::Widget& parent, const std::string& label, const std::string& text,
                   const tk::Widget& win) {
    const tk::RoundedFrame chip(parent, {.fill = "#FFFFFF", .border = "line", .surface = parent.cget("-background"),
                                         .radius = 8, .padding = 4});
    text_label(chip.body(), label, 11, "muted", "#FFFFFF").pack({"-side", "left"});
    const tk::Widget shown_value =
        text_label(chip.body(), text.empty() ? "-" : text, 12, text.empty() ? "muted" : "accent", "#FFFFFF", "bold");
    shown_value.pack({"-side", "left", "-padx", tk::Obj::list({6, 0})});
    // An empty value is shown as a muted "-" and gets no click handler.
    if (!text.empty()) {
        const auto copy = [&page, text, label, win] { copy_to_clipboard(page, text, label, win); };
        clickable(chip.widget(), copy);
        clickable(chip.body(), copy);
        clickable(shown_value, copy);
    }
    return {chip.widget(), chip.body(), shown_value};
}

std::string chip_text(const Json& value) {
    // Strings are taken as they are because dump() would put quotes round them; a number such as 5
    // becomes "5" and null becomes empty.
    return trim(value.is_string() ? value.get<std::string>() : value.is_null() ? "" : value.dump());
}

}  // namespace

tk::Widget copyable_field(MainPage& page, const tk::Widget& parent, const std::string& label, const Json& value,
                          const tk::Widget& win) {
    return copyable_chip(page, parent, label, chip_text(value), win).outer;
}

// Cleans the input first, then builds from top to bottom in packing order: strut, header, chips,
// lines, buttons. The width closures come last because they work on the chips and lines collected
// on the way. The callbacks hold `page` by reference, so it must outlive the card.
PersonCard make_person_card(MainPage& page, const tk::Widget& parent, const Json& raw_person,
                            const PersonCardOptions& o) {
    // The filter of repeated content runs before every card; a failure leaves the inputs as they were.
    Json person = raw_person, extras = o.extras;
    try {
        CleanCard clean = clean_card_inputs(raw_person, o.extras);
        // The proof is written before the cleaned parts are taken over, so a throw here leaves
        // both person and extras raw, not one of each.
        if (clean.proof) append_proof(kDedupeProof, *clean.proof, ProofFolders::bundle);
        person = std::move(clean.person);
        extras = std::move(clean.extras);
    } catch (const std::exception& e) {
        append_proof(kDedupeProof, std::string("tags dedupe err: ") + e.what(), ProofFolders::bundle);
    }

    const auto rid = id_of(person);
    // Either the caller's flag or the record itself is enough, so a whole grid can be marked as
    // deceased through its options.
    const bool deceased = o.deceased || is_deceased(person);
    const bool head = is_head(person);
    const CardLook look = card_look(deceased, o.focus, head);
    const std::string bg = look.background;
    const tk::RoundedFrame frame(parent, {.fill = bg, .border = look.border, .surface = parent.cget("-background"),
                                          .radius = 12, .padding = 10, .border_width = look.border_width});
    const tk::Widget body = frame.body();
    if (o.pack) frame.widget().pack({"-side", "left", "-anchor", "n", "-padx", 4, "-pady", 4});
    // Holds the card at its width; the content wraps inside it.
    const tk::Widget strut = tk::create(body, "frame", {"-background", color(bg), "-height", 0, "-width", 1});
    strut.pack({"-side", "top", "-fill", "x"});

    // Header.
    const tk::Widget header = tk::create(body, "frame", {"-background", color(bg)});
    header.pack({"-side", "top", "-fill", "x"});
    std::string title = std::string(o.focus ? "【当前】" : "") + "人员信息";
    if (deceased) title += std::string(kWide) + "已故";
    text_label(header, title, 12, deceased ? "danger" : "ink2", bg, "bold").pack({"-side", "left"});
    // A deceased head loses the badge, but `head` still brings the farmland chip below.
    if (head && !deceased) {
        const tk::RoundedFrame badge(header, {.fill = "#FFF8E0", .border = "", .surface = bg, .radius = 6, .padding = 2});
        text_label(badge.body(), "户主", 11, "#7A5A00", "#FFF8E0", "bold").pack({"-padx", 6});
        badge.widget().pack({"-side", "right"});
    }

    // Chips.
    const tk::FlowRow chips(body, 6, 6);
    chips.widget().pack({"-side", "top", "-fill", "x", "-pady", tk::Obj::list({8, 0})});
    const tk::Widget& row = chips.widget();
    // On a card window every editable chip carries its pen, which edits this card's person.
    auto chip_parts = std::make_shared<std::vector<Chip>>();
    // Each chip is noted in chip_parts, which the returned width closures share after this
    // function has ended; a chip missing there would not be wrapped or measured. Placing the
    // returned widget is left to the caller.
    const auto pen_chip = [&](const tk::Widget& parent, const std::string& label, const Json& value) {
        const std::string text = chip_text(value);
        const Chip c = copyable_chip(page, parent, label, text, o.win);
        if (!o.win.path().empty()) attach_pen(page, c.row, label, text, person, o.win);
        chip_parts->push_back(c);
        return c.outer;
    };
    const auto chip = [&](const std::string& label, const Json& value) { chips.add(pen_chip(row, label, value)); };
    chip("姓名", shown(person, "name"));
    chip("身份证", shown(person, "id_card"));
    chip("电话", shown(person, "phone"));
    chip("户主关系", shown(person, "relation").empty() ? "-" : shown(person, "relation"));
    chip("性别", card_gender(person));
    const std::string age = age_text(shown(person, "birth_date"), shown(person, "id_card"), id_card::today_ymd());
    chip("年龄", age.empty() ? "-" : age);
    if (head) {
        // The figure in extras wins, but a missing or null one falls back to the person's own
        // land_area.
        Json land = extras.is_object() && extras.contains("land_area") && !extras["land_area"].is_null()
                        ? extras["land_area"]
                        : person.value("land_area", Json());
        chip("户主耕地", land_text(land) + " 亩");
    }
    // A card number given in the options goes before the one on the record; with both blank there
    // is no chip.
    const std::string account = !trim(o.card_no).empty() ? trim(o.card_no) : shown(person, "card_no");
    if (!account.empty()) chip("银行账号", account);
    if (rid) chip("编号", std::to_string(*rid));
    chip("民族", shown(person, "ethnicity"));
    chip("学历", shown(person, "education"));
    chip("身份", shown(person, "identity_info"));
    if (const std::string work = shown(person, "work_info"); !work.empty()) {
        // This chip's parent is the card body, not the flow row, so it is packed on a line of its
        // own under the other chips.
        const tk::Widget work_chip = pen_chip(body, "务工信息", work);
        work_chip.pack({"-side", "top", "-anchor", "w", "-pady", tk::Obj::list({6, 0})});
    }

    // Lines that wrap at the card's width.
    auto lines = std::make_shared<std::vector<tk::Widget>>();
    // Every label made here is kept in `lines`, so that apply_width can wrap it again when the
    // card's width changes.
    const auto line = [&](const std::string& text, const std::string& fg, const std::string& weight = "normal") {
        const tk::Widget l = text_label(body, text, 12, fg, bg, weight);
        l.pack({"-side", "top", "-anchor", "w", "-fill", "x", "-pady", tk::Obj::list({4, 0})});
        lines->push_back(l);
    };
    const bool has_extras = extras.is_object() && !extras.empty();
    // The focused card shows identity lines even without extras; other cards need extras for them.
    // The heading appears only when there is at least one line to put under it.
    if (o.focus || has_extras) {
        const std::vector<std::string> identity = identity_lines(person, extras);
        if (!identity.empty()) {
            line("身份与待遇", "ink2", "bold");
            for (const auto& l : identity) line(l, "ink");
        }
    }
    std::string status = shown(person, "life_status");
    line("出生 " + card_birth(person) + kWide + kWide + "状态 " + (status.empty() ? "在世" : status), "ink2");
    // A stored "无" is treated like an empty value and gives no line.
    if (const std::string tags = shown(person, "special_tags"); !tags.empty() && tags != "无") line("专项 " + tags, "ink2");
    if (deceased) {
        const std::string date = shown(person, "death_date"), cause = shown(person, "death_cause");
        line("去世日 " + (date.empty() ? "-" : date) + kWide + "原因 " + (cause.empty() ? "-" : cause), "ink2");
    }
    if (const std::string remark = shown(person, "remark"); !remark.empty()) line("备注 " + remark, "ink2");

    // Buttons.
    const tk::FlowRow buttons(body, 6, 6);
    const tk::Widget& brow = buttons.widget();
    const auto button = [&](const std::string& text, ListButtonStyle style, int width, std::function<void()> fn,
                            tk::FlowRow::Side side) { buttons.add(list_button(brow, text, style, width, std::move(fn), 28), side); };
    // The button callbacks run after this function has returned, when `o` may be gone, so they
    // capture these copies by value.
    const tk::Widget win = o.win;
    const auto hid = o.hid;
    // The focused card offers no button to open itself. Elsewhere the click closes the card's
    // window, if it has one, before the other card opens.
    if (rid && !o.focus)
        button("查看卡片", ListButtonStyle::accent, 80, [&page, win, r = *rid] {
            if (!win.path().empty()) win.destroy();
            open_resident_card(page, r);
        }, tk::FlowRow::Side::left);
    if (!shown(person, "id_card").empty() && yibao_enabled())
        button("医保结果", ListButtonStyle::soft, 80, [&page, body, rid, idc = shown(person, "id_card"), name = shown(person, "name")] {
            // The hook is looked up on the click, not when the card is built, so one set in
            // between is still found.
            if (!page.hooks.yibao_show_detail) return not_open_yet(body);
            page.hooks.yibao_show_detail(rid, idc, name);
        }, tk::FlowRow::Side::left);
    // Changing a person needs both the write right and an id. A deceased person gets the undo
    // button in place of the edit and party buttons.
    if (page.can_write && rid) {
        if (deceased) {
            button("撤销去世", ListButtonStyle::soft, 80, [&page, r = *rid, hid] { revive_resident_dialog(page, r, hid); },
                   tk::FlowRow::Side::right);
        } else {
            // Each step down to party_status has an empty default, so a person without a party
            // record ends with an empty text and no party button.
            const std::string party = extras.is_object()
                                          ? shown(extras.value("specials", Json::object()).value("party_member", Json()), "party_status")
                                          : std::string();
            if (o.focus && (party == "正式党员" || party == "预备党员" || party == "正式" || party == "预备"))
                button("党支部", ListButtonStyle::dark, 72, [&page, body, r = *rid, person, extras, win] {
                    if (!page.hooks.bind_party_branch) return not_open_yet(body);
                    page.hooks.bind_party_branch(r, person, extras.value("specials", Json::object()), win);
                }, tk::FlowRow::Side::right);
            button("编辑", ListButtonStyle::soft, 56, [&page, r = *rid, hid, win] {
                edit_resident_dialog(page, r, hid, hid, win);
            }, tk::FlowRow::Side::right);
        }
    }
    brow.pack({"-side", "top", "-fill", "x", "-pady", tk::Obj::list({10, 0})});

    // A chip's value wraps inside the card: the chip with its label and pen never gets wider than
    // the card. What a chip needs besides its value: its label, its pen, paddings and border.
    const auto px = [](const tk::Widget& w) { return std::stoi(w.rt().call({"winfo", "reqwidth", w.path()}).text()); };
    const auto beside_value = [px](const Chip& c) {
        // The fixed part is 8 + 2 + 6 + 4 = 20. Every child but the value adds its own width and 4
        // more, so a chip with just a 40-pixel label needs 20 + 44 = 64 beside its value. The
        // children are read at each call, so a pen attached later counts too.
        int need = 2 * 4 + 2 + 6 + 4;  // paddings, border, the gap before the value, its own frame
        for (const auto& part : c.row.rt().call({"winfo", "children", c.row.path()}).elements())
            if (part.text() != c.value.path()) need += px(tk::Widget(c.row.rt(), part.text())) + 4;
        return need;
    };
    // At width 340 the strut gets 318 and the lines wrap at 304; a chip that needs 64 beside its
    // value wraps it at 318 - 64 = 254. At 280 that would be 194, so kLeastValue holds it at 220.
    // Widgets destroyed since are skipped.
    const auto apply_width = [strut, lines, chip_parts, beside_value](int width) {
        strut.configure({"-width", std::max(1, width - 22)});
        const int wrap = std::max(160, width - 36);
        for (const tk::Widget& l : *lines)
            if (l.exists()) l.configure({"-wraplength", wrap});
        for (const Chip& c : *chip_parts)
            if (c.value.exists()) c.value.configure({"-wraplength", std::max(kLeastValue, width - 22 - beside_value(c))});
    };
    // A width of zero or less means none was asked for and gives 340.
    apply_width(o.width > 0 ? o.width : 340);
    // The narrowest card that holds every chip with its value on one line, or kLeastValue pixels of
    // a longer value (which then wraps).
    const auto least_width = [chip_parts, beside_value] {
        int widest = 0;
        for (const Chip& c : *chip_parts)
            if (c.value.exists()) {
                tk::Runtime& rt = c.value.rt();
                // Measures the text in the label's font because the label's own width would shrink
                // once it has wrapped. With 64 beside it, a value of 130 pixels needs 64 + 130 +
                // 22 = 216, and one of 500 is capped at 220 and needs 306.
                const int value = std::stoi(rt.call({"font", "measure", c.value.cget("-font"), c.value.cget("-text")}).text());
                widest = std::max(widest, beside_value(c) + std::min(value, kLeastValue));
            }
        return widest + 22;
    };
    return {frame.widget(), apply_width, least_width};
}

namespace {

// columns, card_width and placed describe the last layout, and reflow compares against them to
// skip needless work. As placed starts at 0, the first reflow that has cards and a usable width
// does lay them out.
struct GridState {
    std::vector<PersonCard> cards;
    int columns = 0, card_width = 0;
    std::size_t placed = 0;
    bool running = false;
    tk::TimerId pending = 0;
};

void reflow(const tk::Widget& host, GridState& s, const CardGridOptions& o) {
    if (s.running || s.cards.empty() || !host.exists()) return;
    tk::Runtime& rt = host.rt();
    // A new chip's width is known once Tk has laid it out, which it does when idle: lay out now, so
    // that the widths read below are the chips' own and not those of chips not yet arranged.
    rt.call({"update", "idletasks"});
    // Running Tk's idle work can trigger callbacks that destroy the host, so it is checked a
    // second time.
    if (!host.exists()) return;
    // Placed only at the width the host was given: a guess made before the window is laid out
    // would ask the window for another width. The host's <Configure> brings the real one.
    const int width = std::stoi(rt.call({"winfo", "width", host.path()}).text());
    if (width < 60) return;
    int least = o.min_card_w;
    for (const PersonCard& c : s.cards)
        if (c.least_width) least = std::max(least, c.least_width());
    // The neediest card sets the least width for all, and the maximum is raised to match: with a
    // need of 330 and a maximum of 320, both bounds become 330.
    const GridColumns g = grid_columns(width, least, std::max(least, o.max_card_w), o.max_cols);
    // Nothing moves if the columns are the same, the width differs by less than 8 pixels and no
    // card was added: 340 to 346 is ignored. This also stops a layout from setting off another
    // through its own small size changes.
    if (g.columns == s.columns && std::abs(g.card_width - s.card_width) < 8 && s.placed == s.cards.size()) return;
    s.running = true;
    // Runs over the old columns as well as the new: going from three to two, the third loses its
    // weight and its place in the uniform group, which would otherwise keep a card's width
    // reserved.
    for (int c = 0; c < std::max(s.columns, g.columns); ++c)
        rt.call({"grid", "columnconfigure", host.path(), c, "-weight", c < g.columns ? 1 : 0, "-uniform",
                 c < g.columns ? "card" : ""});
    // Cards fill row by row; with three columns the card at index 5 lands in row 5 / 3 = 1, column
    // 5 % 3 = 2.
    for (std::size_t i = 0; i < s.cards.size(); ++i) {
        s.cards[i].set_width(g.card_width);
        s.cards[i].frame.grid({"-row", static_cast<int>(i) / g.columns, "-column", static_cast<int>(i) % g.columns,
                               "-padx", 4, "-pady", 4, "-sticky", "nw"});
    }
    s.columns = g.columns;
    s.card_width = g.card_width;
    s.placed = s.cards.size();
    s.running = false;
}

// Builds five cards per turn and leaves the rest to a 1 ms timer, so Tk can handle events in
// between: 12 people take turns of 5, 5 and 2. The timer's closure owns copies of people and
// options, as the caller's may be gone by then. The last batch calls reflow itself.
void build_batch(MainPage& page, const tk::Widget& host, const std::shared_ptr<GridState>& s, const Json& people,
                 std::size_t from, const CardGridOptions& o) {
    if (!host.exists()) return;  // the dossier was closed or rendered again meanwhile
    const std::size_t to = std::min(from + 5, people.size());
    for (std::size_t i = from; i < to; ++i) {
        // focus_rid is tested first because two empty ids compare equal, and a person without an
        // id would then look focused. Packing is off because reflow places the cards with grid,
        // and Tk does not let both manage one parent.
        PersonCardOptions co{.hid = o.hid, .focus = o.focus_rid && id_of(people[i]) == o.focus_rid,
                             .deceased = o.deceased, .win = o.win, .card_no = {}, .pack = false, .width = o.card_w,
                             .extras = nullptr};
        s->cards.push_back(make_person_card(page, host, people[i], co));
    }
    if (to < people.size()) {
        page.rt().ui().after(1, [&page, host, s, people, to, o] { build_batch(page, host, s, people, to, o); }, host.life());
        return;
    }
    reflow(host, *s, o);
}

}  // namespace

std::optional<tk::Widget> render_person_card_grid(MainPage& page, const tk::Widget& parent, const Json& people,
                                                  const CardGridOptions& o) {
    // Returns before creating a frame, so an empty result leaves nothing behind in the parent.
    if (!people.is_array() || people.empty()) return std::nullopt;
    const tk::Widget host = tk::create(parent, "frame", {"-background", parent.cget("-background")});
    host.pack({"-side", "top", "-fill", "x", "-padx", 4, "-pady", 2});
    auto state = std::make_shared<GridState>();
    host.bind("<Configure>", [&page, host, state, o](const auto&) {
        tk::Dispatcher& ui = page.rt().ui();
        // Each size change cancels the waiting timer and starts another 120 ms, so dragging the
        // window's edge leads to one reflow after the width has settled.
        ui.cancel(state->pending);
        state->pending = ui.after(120, [host, state, o] { reflow(host, *state, o); }, host.life());
    });
    // The first batch is built before this returns; later ones arrive by timer, so the caller may
    // get a host that is not yet full.
    build_batch(page, host, state, people, 0, o);
    return host;
}

}  // namespace vamor::client
