/*
 * Gives the ttk widgets their look by issuing ttk::style commands through the Runtime's
 * interpreter. install_styles is the full pass: it starts with style_treeview, which selects the
 * theme, then sets up buttons, fields, segments, scroll bars and one check-box style. That order
 * matters because ttk keeps style settings per theme, so whatever was configured before the switch
 * would not show after it. Fixed options go through configure and state-dependent ones through
 * map, with colours and fonts looked up at the time of the call.
 */
#include "client/tk/styles.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "client/look.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/tcl_error.hpp"

namespace vamor::client::tk {
namespace {

void configure(const Runtime& rt, const char* style, std::initializer_list<Obj> options) {
    Objv objv{"ttk::style", "configure", style};
    objv.insert(objv.end(), options);
    rt.call(objv);
}

// `states` alternates state name and value: {"selected", accent, "active", soft}.
void map(const Runtime& rt, const char* style, const char* option, const std::vector<std::string>& states) {
    // The states travel as one Tcl list argument. ttk takes the first entry that matches the
    // widget's state, so order is priority: "disabled" stands before "active" to keep a disabled
    // button from lighting up under the pointer.
    rt.call({"ttk::style", "map", style, option, Obj::list(states)});
}

void button_style(const Runtime& rt, const char* style, const std::string& back, const std::string& fore,
                  const std::string& border, const std::string& hover) {
    // The light and dark edges take the background colour, which flattens the bevel that clam
    // would draw inside the border.
    configure(rt, style,
              {"-background", back, "-foreground", fore, "-bordercolor", border, "-lightcolor", back, "-darkcolor", back,
               "-focuscolor", fore, "-padding", Obj::list({14, 6}), "-font", rt.font(font(11, "bold")),
               "-anchor", "center"});
    const std::string off_back = color("line"), off_fore = color("muted");
    map(rt, style, "-background", {"disabled", off_back, "pressed", hover, "active", hover});
    map(rt, style, "-lightcolor", {"disabled", off_back, "pressed", hover, "active", hover});
    map(rt, style, "-darkcolor", {"disabled", off_back, "pressed", hover, "active", hover});
    map(rt, style, "-bordercolor", {"disabled", off_back, "focus", color("accent")});
    map(rt, style, "-foreground", {"disabled", off_fore});
}

}  // namespace

// Text that is not seven characters starting with '#' comes back unchanged. For example "#C80000"
// with 0.82 gives 200 * 0.82 = 164, so "#A40000".
std::string shade(const std::string& hex, double factor) {
    if (hex.size() != 7 || hex[0] != '#') return hex;
    char out[8];
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        const int v = static_cast<int>(std::strtol(hex.substr(1 + 2 * i, 2).c_str(), nullptr, 16));
        // Adding 0.5 before the truncating cast rounds to the nearest value. The clamp keeps each
        // channel to two hex digits, so the result always fits the eight bytes of `out`.
        rgb[i] = std::clamp(static_cast<int>(v * factor + 0.5), 0, 255);
    }
    std::snprintf(out, sizeof out, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
    return out;
}

void style_treeview(const Widget& root) {
    const Runtime& rt = root.rt();
    try {
        rt.call({"ttk::style", "theme", "use", "clam"});
    } catch (const TclError&) {
        // Tk's default theme stays; the styles below still apply.
    }
    // Rows as high as a line of their font and a few pixels above and below it: a list on a
    // laptop's screen shows a dozen rows and more (a table that stretches shares out what is left
    // under its last whole row, Tree).
    const Obj cells = rt.font(font(10));
    const int line = std::stoi(rt.call({"font", "metrics", cells, "-linespace"}).text());
    // A line of 18 px gives 25 and is raised to 28, while one of 24 px gives 31. Tree reads this
    // row height back as the base from which it stretches rows.
    configure(rt, "Vamor.Treeview",
              {"-background", color("panel"), "-fieldbackground", color("panel"), "-foreground", color("ink"),
               "-borderwidth", 0, "-rowheight", std::max(kLeastRowHeight, line + 7), "-font", cells});
    // A treeview finds its heading style by adding ".Heading" to its own style name, so the two
    // names must stay paired.
    configure(rt, "Vamor.Treeview.Heading",
              {"-background", color("topbar"), "-foreground", color("ink2"), "-relief", "flat", "-borderwidth", 0,
               "-font", rt.font(font(10, "bold")), "-padding", Obj::list({10, 8})});
    map(rt, "Vamor.Treeview", "-background", {"selected", color("accent")});
    map(rt, "Vamor.Treeview", "-foreground", {"selected", "#FFFFFF"});
    map(rt, "Vamor.Treeview.Heading", "-background", {"active", color("accent_soft")});
}

// The surface becomes the first part of the name, as in "panel.Vamor.TCheckbutton", so each
// surface has its own style. ttk drops leading parts until it finds a setting, which is how the
// layout of TCheckbutton still applies. Calling it again for the same surface just sets the same
// options anew.
std::string check_style(Runtime& rt, const std::string& surface) {
    const std::string style = surface + ".Vamor.TCheckbutton";
    configure(rt, style.c_str(),
              {"-background", color(surface), "-foreground", color("ink"), "-font", rt.font(font(11)),
               "-indicatorbackground", color("panel"), "-indicatorforeground", "#FFFFFF", "-indicatorsize", 14,
               "-indicatormargin", Obj::list({0, 0, 6, 0}), "-upperbordercolor",
               color("line"), "-lowerbordercolor", color("line"), "-focuscolor", color(surface), "-padding", 2});
    map(rt, style.c_str(), "-indicatorbackground", {"selected", color("accent")});
    // Without this entry the theme's own hover colour would show as a patch on the surface.
    map(rt, style.c_str(), "-background", {"active", color(surface)});
    return style;
}

void install_styles(Runtime& rt) {
    style_treeview(rt.root());
    const std::string panel = color("panel"), ink = color("ink"), line = color("line"), accent = color("accent");

    button_style(rt, "Primary.Vamor.TButton", accent, "#FFFFFF", accent, color("accent_hover"));
    button_style(rt, "Secondary.Vamor.TButton", panel, ink, line, color("accent_soft"));
    button_style(rt, "Danger.Vamor.TButton", color("danger"), "#FFFFFF", color("danger"), shade(color("danger"), 0.82));
    // Replaces the border map that button_style has just set, so it must follow that call. It adds
    // an accent border under the pointer.
    map(rt, "Secondary.Vamor.TButton", "-bordercolor", {"disabled", line, "focus", accent, "active", accent});

    const auto field = [&](const char* style) {
        configure(rt, style,
                  {"-fieldbackground", panel, "-background", panel, "-foreground", ink, "-bordercolor", line,
                   "-lightcolor", panel, "-darkcolor", panel, "-arrowcolor", color("ink2"), "-padding",
                   Obj::list({8, 6}), "-insertcolor", ink, "-selectbackground", color("accent_soft"),
                   "-selectforeground", ink});
        map(rt, style, "-bordercolor", {"focus", accent, "active", accent});
        // Overrides the coloured inner edge that clam gives a focused field, leaving the border
        // alone to show the focus.
        map(rt, style, "-lightcolor", {"focus", panel});
        // A read-only combo box keeps the look of an editable one. "readonly" is tested first, so
        // it wins when both states are set.
        map(rt, style, "-fieldbackground", {"readonly", panel, "disabled", color("bg")});
    };
    field("Vamor.TEntry");
    field("Vamor.TCombobox");
    const Obj field_font = rt.font(font(11));
    // The drop-down list of a combo box is a classic Tk listbox, which ttk styles do not reach.
    // The option database is read when a widget is created, so these entries must be in place
    // before the first list is made.
    rt.call({"option", "add", "*TCombobox*Listbox.font", field_font});
    rt.call({"option", "add", "*TCombobox*Listbox.background", panel});
    rt.call({"option", "add", "*TCombobox*Listbox.foreground", ink});
    rt.call({"option", "add", "*TCombobox*Listbox.selectBackground", accent});
    rt.call({"option", "add", "*TCombobox*Listbox.selectForeground", "#FFFFFF"});

    // Borrows the layout of Toolbutton, which has no round indicator, so a radio button looks like
    // a segment of a bar. The layout is read from the theme in use, hence after the switch.
    rt.call({"ttk::style", "layout", "Vamor.Segment.TRadiobutton", rt.call({"ttk::style", "layout", "Toolbutton"})});
    configure(rt, "Vamor.Segment.TRadiobutton",
              {"-background", panel, "-foreground", color("ink2"), "-bordercolor", line, "-lightcolor", panel,
               "-darkcolor", panel, "-padding", Obj::list({16, 6}), "-font", rt.font(font(11)), "-anchor", "center",
               "-relief", "flat"});
    // "selected" comes first, so the chosen segment stays in the accent colour while the pointer
    // is over it.
    map(rt, "Vamor.Segment.TRadiobutton", "-background", {"selected", accent, "active", color("accent_soft")});
    map(rt, "Vamor.Segment.TRadiobutton", "-lightcolor", {"selected", accent, "active", color("accent_soft")});
    map(rt, "Vamor.Segment.TRadiobutton", "-darkcolor", {"selected", accent, "active", color("accent_soft")});
    map(rt, "Vamor.Segment.TRadiobutton", "-foreground", {"selected", "#FFFFFF"});
    map(rt, "Vamor.Segment.TRadiobutton", "-relief", {"selected", "flat", "active", "flat"});

    // Both names end in a style the theme defines for that direction, from which the layout is
    // inherited.
    for (const char* style : {"Vamor.Vertical.TScrollbar", "Vamor.Horizontal.TScrollbar"}) {
        configure(rt, style,
                  {"-background", line, "-troughcolor", color("bg"), "-bordercolor", color("bg"), "-lightcolor", line,
                   "-darkcolor", line, "-arrowcolor", color("ink2"), "-gripcount", 0});
        map(rt, style, "-background", {"active", color("muted")});
    }
    // Prepares the style for the panel surface only; a check box on another surface needs its own
    // check_style call to get its colours.
    check_style(rt, "panel");
}

}  // namespace vamor::client::tk
