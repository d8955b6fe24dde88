/*
 * Builds themed ttk buttons and a joined row of radio buttons, and wires C++ callbacks to them as
 * Tcl commands. A widget is created first and gets its -command afterwards, since the command is
 * registered through the widget itself. The segmented button keeps its choice in one Tcl variable
 * shared by its segments, so reading, selecting and notifying all go through it.
 */
#include "client/tk/buttons.hpp"

#include "client/look.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client::tk {
namespace {

const char* style_of(ButtonKind kind) {
    switch (kind) {
        case ButtonKind::secondary: return "Secondary.Vamor.TButton";
        case ButtonKind::danger: return "Danger.Vamor.TButton";
        case ButtonKind::primary: break;
    }
    return "Primary.Vamor.TButton";
}

}  // namespace

Obj click_command(const Widget& button, std::function<void()> on_click) {
    return Obj::list({button.command([button, fn = std::move(on_click)](const auto&) {
        button.rt().acting().note(button.rt(), button.path());
        fn();
    })});
}

Widget make_button(const Widget& parent, const std::string& text, std::function<void()> on_click, ButtonKind kind,
                   int width) {
    Widget b = create(parent, "ttk::button", {"-text", text, "-style", style_of(kind), "-cursor", "hand2"});
    if (width > 0) b.configure({"-width", width});
    // With an empty on_click the button gets no -command, so pressing it does nothing.
    if (on_click)
        b.configure({"-command", click_command(b, std::move(on_click))});
    return b;
}

SegmentedButton::SegmentedButton(const Widget& parent, const std::vector<std::string>& options,
                                 std::function<void(const std::string&)> on_change)
    : frame_(create(parent, "frame", {"-background", color("line"), "-padx", 1, "-pady", 1})) {
    Runtime& rt = parent.rt();
    variable_ = rt.callbacks().add_variable(frame_.path());
    // An empty option list gives an empty value, since front() must not be called on an empty
    // vector.
    rt.set_variable(variable_, options.empty() ? Obj() : Obj(options.front()));
    std::string changed;
    if (on_change)
        changed = frame_.command([&rt, var = variable_, fn = std::move(on_change)](const auto&) {
            // ttk stores the segment's value before it runs -command, so this reads the new
            // choice. The lambda holds the variable's name, not this object, which may therefore
            // be moved.
            fn(rt.variable(var).text());
        });
    for (std::size_t i = 0; i < options.size(); ++i) {
        Widget seg = create(frame_, "ttk::radiobutton",
                            {"-text", options[i], "-value", options[i], "-variable", variable_, "-style",
                             "Vamor.Segment.TRadiobutton", "-cursor", "hand2", "-takefocus", 1});
        if (!changed.empty()) seg.configure({"-command", Obj::list({changed})});
        // The frame's background shows through as separators: segment 0 has no left padding, later
        // ones have 1 pixel.
        seg.grid({"-row", 0, "-column", static_cast<int>(i), "-sticky", "nsew", "-padx", Obj::list({i ? 1 : 0, 0})});
        // Segments share the switch's whole width: a wider switch never shows an empty segment.
        rt.call({"grid", "columnconfigure", frame_.path(), static_cast<int>(i), "-weight", 1, "-uniform", "segment"});
        segments_.push_back(seg);
    }
}

std::string SegmentedButton::value() const { return frame_.rt().variable(variable_).text(); }

// Writing the variable moves the selection, while ttk runs -command only when a segment is
// invoked.
void SegmentedButton::set(const std::string& option) const { frame_.rt().set_variable(variable_, option); }

}  // namespace vamor::client::tk
