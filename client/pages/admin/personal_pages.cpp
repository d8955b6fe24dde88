/*
 * Builds the theme page and the autostart page, and carries out a change of theme. Registration
 * stores two builders, and each captures one shared state object, so the callbacks of a built page
 * and a later rebuild work on the same state. On the theme page the radio buttons write a theme id
 * into one Tcl variable. The footer buttons read or set that variable and hand the id to
 * apply_selected_theme, which asks, stores, recolours and restarts in that order. On the autostart
 * page the check box acts on the platform at once, and the status line follows the outcome.
 */
#include "client/pages/admin/personal_pages.hpp"

#include <memory>
#include <optional>

#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/shell/main_page.hpp"
#include "client/themes.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/flow_row.hpp"
#include "client/tk/frames.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/message_box.hpp"
#include "platform/autostart.hpp"

namespace vamor::client::admin {
namespace {

// Falls back to the id for an unknown theme and for one without a name, so messages built from the
// result still tell the user which theme is meant.
std::string theme_name(const std::string& id) {
    const Theme* t = find_theme(id);
    return t && !t->name.empty() ? t->name : id;
}

// `fg` and `bg` are keys of the colour table, resolved here through color(); a literal Tk colour
// does not belong in them.
tk::Widget text_label(const tk::Widget& parent, const std::string& text, const FontSpec& f, const std::string& fg,
                      const std::string& bg) {
    return tk::create(parent, "label", {"-text", text, "-font", parent.rt().font(f), "-foreground", color(fg),
                                        "-background", color(bg), "-anchor", "w", "-justify", "left"});
}

// One card of the theme list: swatch blocks, name over description, the radio button "选用".
void theme_card(const tk::Widget& column, const ThemeSummary& t, bool current, const std::string& variable) {
    // `current` marks the stored theme, not the radio selection, so the tint and the thicker
    // border stay on the same card while the user clicks through others. `bg` is a key, passed on
    // to the child widgets so that the whole card has one tint.
    const std::string bg = current ? "accent_soft" : "panel";
    const tk::Widget card = tk::create(column, "frame", {"-background", color(bg), "-highlightthickness", current ? 2 : 1,
                                                         "-highlightbackground", color(current ? "accent" : "line"),
                                                         "-highlightcolor", color(current ? "accent" : "line")});
    card.pack({"-fill", "x", "-padx", 12, "-pady", tk::Obj::list({0, 10})});
    // The words in column 1 take the spare width, which keeps the swatch at the left edge and the
    // radio button at the right.
    column.rt().call({"grid", "columnconfigure", card.path(), 1, "-weight", 1});
    const tk::Widget swatch = tk::create(card, "frame", {"-background", color(bg)});
    swatch.grid({"-row", 0, "-column", 0, "-padx", tk::Obj::list({12, 12}), "-pady", 12});
    // The swatch colours go to Tk as they are, without color(): they show the listed theme, not
    // the one now in use.
    for (const std::string& c : t.swatch)
        tk::create(swatch, "frame", {"-background", c, "-width", 24, "-height", 36, "-highlightthickness", 1,
                                     "-highlightbackground", color("line")})
            .pack({"-side", "left", "-padx", 2});
    const tk::Widget words = tk::create(card, "frame", {"-background", color(bg)});
    words.grid({"-row", 0, "-column", 1, "-sticky", "ew", "-pady", 8});
    text_label(words, t.name.empty() ? t.id : t.name, font(14, "bold"), "ink", bg).pack({"-anchor", "w"});
    tk::Widget desc = text_label(words, t.desc, font(12), "muted", bg);
    desc.pack({"-anchor", "w", "-fill", "x"});
    tk::wrap_to_width(desc);
    // The radio buttons of all cards share one variable and differ in `-value`; Tk marks the
    // button whose value equals the variable, which makes the choice exclusive across cards.
    tk::create(card, "radiobutton", {"-text", "选用", "-value", t.id, "-variable", variable, "-cursor", "hand2", "-font",
                                     column.rt().font(font(12)), "-foreground", color("ink"), "-background", color(bg),
                                     "-activebackground", color(bg), "-highlightthickness", 0, "-borderwidth", 0})
        .grid({"-row", 0, "-column", 2, "-padx", 16});
}

// Each build makes a new Tcl variable and writes its name into the shared string. The footer
// callbacks look the name up when clicked, so they follow the latest build.
void build_theme_tab(MainPage& page, const tk::Widget& parent, const std::shared_ptr<std::string>& variable) {
    tk::Runtime& rt = parent.rt();
    *variable = rt.callbacks().add_variable(parent.path());
    const std::string current = get_theme_id();
    // Preselects the stored theme, so pressing the apply button without a choice offers to apply
    // the current theme again.
    rt.set_variable(*variable, current);
    rt.call({"grid", "columnconfigure", parent.path(), 0, "-weight", 1});
    // The card list in row 1 takes the spare height; the header and the footer keep their own.
    rt.call({"grid", "rowconfigure", parent.path(), 1, "-weight", 1});

    const tk::FlowRow head(parent);
    head.widget().grid({"-row", 0, "-column", 0, "-sticky", "ew", "-padx", 16, "-pady", tk::Obj::list({4, 10})});
    head.add(text_label(head.widget(), "当前风格：" + theme_name(current), font(14, "bold"), "ink", "panel"));
    head.add(text_label(head.widget(), "点选下方风格后点「应用」，客户端将自动重启", font(12), "muted", "panel"),
             tk::FlowRow::Side::right);

    const tk::ScrollFrame scroll(parent, "panel");
    scroll.widget().grid({"-row", 1, "-column", 0, "-sticky", "nsew", "-padx", 4});
    // The cards copy the variable's name into their radio buttons, so the variable must exist
    // before this loop.
    for (const ThemeSummary& t : list_themes()) theme_card(scroll.body(), t, t.id == current, *variable);

    const tk::FlowRow foot(parent);
    foot.widget().grid({"-row", 2, "-column", 0, "-sticky", "ew", "-padx", 16, "-pady", tk::Obj::list({10, 14})});
    foot.add(list_button(foot.widget(), "应用所选风格", ListButtonStyle::accent, 140,
                         [&page, variable] { apply_selected_theme(page, page.rt().variable(*variable).text()); }));
    foot.add(list_button(foot.widget(), "恢复默认（政务朱红）", ListButtonStyle::soft, 180, [&page, variable] {
                 // Moves the radio mark to the default theme before the question appears, so the
                 // page agrees with what is being asked.
                 page.rt().set_variable(*variable, DEFAULT_THEME_ID);
                 apply_selected_theme(page, DEFAULT_THEME_ID);
             }));
}

// Made at registration, before there is any widget; the builder fills both members. The check box
// is optional because it cannot exist without a parent.
struct AutostartPage {
    std::optional<tk::CheckBox> toggle;
    tk::Widget status;
};

std::string autostart_status(bool on) { return std::string("当前：") + (on ? "已开启" : "未开启"); }

// `on` is the state the user has just given the box, so on entry the box may be ahead of the real
// setting.
void on_autostart_toggle(MainPage& page, const std::shared_ptr<AutostartPage>& s, bool on) {
    const auto [ok, message] = platform::set_autostart(on);
    if (!ok) {
        // After a failure the box and the status line are set from what the platform reports, not
        // from the negation of `on`.
        s->toggle->set(platform::autostart_enabled());
        s->status.configure({"-text", autostart_status(platform::autostart_enabled())});
        return page_message(page, "开机启动", message, "error");
    }
    s->status.configure({"-text", autostart_status(on)});
    page_message(page, "开机启动", message);
}

void build_autostart_tab(MainPage& page, const tk::Widget& parent, const std::shared_ptr<AutostartPage>& s) {
    // Labels are packed in call order, so the sequence of calls below is the order on the page
    // from top to bottom.
    const auto line = [&](const std::string& text, const FontSpec& f, const std::string& fg) {
        tk::Widget l = text_label(parent, text, f, fg, "panel");
        l.pack({"-fill", "x", "-anchor", "w", "-padx", 18, "-pady", tk::Obj::list({10, 0})});
        tk::wrap_to_width(l);
        return l;
    };
    line("当服务器的这台电脑，建议打开此项。", font(14, "bold"), "ink");
    line("当前用户登录桌面后会自动打开Vamor系统，内置数据库和接口一起起来。电脑未开机或未登录时，其它电脑仍无法连接。",
         font(12), "muted");
    // Read once, so the box and the status line start from the same value.
    const bool on = platform::autostart_enabled();
    // The callback takes the shared state rather than the status label, because the label is made
    // only afterwards; it is looked up when the user clicks.
    s->toggle.emplace(parent, "开机自动启动Vamor系统", on, [&page, s](bool checked) { on_autostart_toggle(page, s, checked); });
    s->toggle->widget().pack({"-anchor", "w", "-padx", 18, "-pady", tk::Obj::list({16, 0})});
    s->status = line(autostart_status(on), font(12), "ink2");
}

}  // namespace

// Leaves early for an unknown theme, for an answer other than yes and for a failed store. An empty
// choice stands for the current theme.
void apply_selected_theme(MainPage& page, const std::string& chosen) {
    const std::string id = chosen.empty() ? get_theme_id() : chosen;
    if (!find_theme(id)) return page_message(page, "提示", "请选择一种风格");
    const std::string name = theme_name(id);
    // Choosing the current theme is not refused: the wording changes, but the same store and
    // restart follow.
    const std::string text = id == get_theme_id() ? "当前已是「" + name + "」。仍要重新应用并重启吗？"
                                                  : "将切换为「" + name + "」并重启客户端，是否继续？";
    if (tk::show_message(page.rt(), {.title = "确认", .text = text, .icon = "question", .type = "yesno", .parent = {}}) != "yes")
        return;
    try {
        // Stored before the live colours change, so an exception here leaves the running client's
        // colours as they were.
        set_theme_id(id);
    } catch (const std::exception& e) {
        return page_message(page, "失败", e.what(), "error");
    }
    // The theme is applied to a copy, which then replaces the live colour table in one step.
    ColorTable colors = C();
    apply_theme_to(colors, id);
    set_colors(std::move(colors));
    // The restart hook is optional; without it the choice is already stored and the user is told
    // to restart by hand.
    if (page.hooks.restart_app) return page.hooks.restart_app();
    page_message(page, "已保存", "风格已保存，请手动重启客户端后生效");
}

// The builders and their callbacks hold `page` by reference, so it must outlive them. The two
// state objects are made once here and kept alive by the captures.
void register_personal_pages(MainPage& page) {
    auto variable = std::make_shared<std::string>();
    page.builders["theme"] = [&page, variable](const tk::Widget& parent) { build_theme_tab(page, parent, variable); };
    auto autostart = std::make_shared<AutostartPage>();
    page.builders["autostart"] = [&page, autostart](const tk::Widget& parent) { build_autostart_tab(page, parent, autostart); };
}

}  // namespace vamor::client::admin
