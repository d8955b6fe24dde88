/*
 * Wraps three ttk input widgets in handles that read and write their values through Tcl calls. The
 * combo box asks its widget directly, the check box goes through a Tcl variable, and the entry
 * keeps a small state shared with its focus bindings. An entry's placeholder is real text inside
 * the widget, so reading, setting and focus changes must all go through the helpers that put it in
 * and take it out.
 */
#include "client/tk/inputs.hpp"

#include <algorithm>

#include "client/look.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/styles.hpp"

namespace vamor::client::tk {
namespace {

// What an entry or combo box asks for besides its text (padding, borders, the arrow), plus the
// widest of `texts` in its font.
int need_for(const Widget& input, const std::vector<std::string>& texts) {
    const Runtime& rt = input.rt();
    const Obj f = rt.call({input.path(), "cget", "-font"});
    const int chars = std::stoi(input.cget("-width"));
    // The requested width less the part due to -width leaves the fixed frame. With 180 pixels
    // requested, -width 20 and a "0" 8 pixels wide, the frame is 20; a widest text of 200 then
    // needs 222.
    const int frame = std::stoi(rt.call({"winfo", "reqwidth", input.path()}).text()) - chars * text_width(rt, f, "0");
    int widest = 0;
    for (const auto& t : texts) widest = std::max(widest, text_width(rt, f, t));
    return frame + widest + 2;  // and the insert cursor
}

}  // namespace

ComboBox::ComboBox(const Widget& parent, const std::vector<std::string>& values, bool editable, int width,
                   std::function<void(const std::string&)> on_select)
    : box_(create(parent, "ttk::combobox",
                  {"-values", Obj::list(values), "-state", editable ? "normal" : "readonly", "-width", width,
                   "-style", "Vamor.TCombobox", "-font", parent.rt().font(font(11))})) {
    if (!values.empty()) set(values.front());
    if (on_select)
        box_.bind("<<ComboboxSelected>>", [box = box_, fn = std::move(on_select)](const auto&) {
            fn(box.call({"get"}).text());
        });
}

std::string ComboBox::value() const { return box_.call({"get"}).text(); }
void ComboBox::set(const std::string& value) const { box_.call({"set", value}); }
void ComboBox::set_values(const std::vector<std::string>& values) const {
    box_.configure({"-values", Obj::list(values)});
}

int ComboBox::text_need() const {
    // The shown value is measured too, since an editable box can hold text that is not in the
    // list.
    std::vector<std::string> texts{value()};
    for (const auto& v : box_.call({"cget", "-values"}).elements()) texts.push_back(v.text());
    return need_for(box_, texts);
}

CheckBox::CheckBox(const Widget& parent, const std::string& text, bool checked, std::function<void(bool)> on_toggle,
                   const std::string& surface)
    : box_(create(parent, "ttk::checkbutton", {"-text", text, "-style", check_style(parent.rt(), surface)})) {
    variable_ = box_.rt().callbacks().add_variable(box_.path());
    box_.configure({"-variable", variable_, "-onvalue", 1, "-offvalue", 0});
    set(checked);
    // Attached after the initial set(); writing the variable does not run -command, so only the
    // user's toggling reaches on_toggle.
    if (on_toggle)
        box_.configure({"-command", Obj::list({box_.command([this_box = *this, fn = std::move(on_toggle)](const auto&) {
                            // Tk updates the variable before it runs the command, so this reads
                            // the new state.
                            fn(this_box.checked());
                        })})});
}

bool CheckBox::checked() const { return box_.rt().variable(variable_).text() == "1"; }
void CheckBox::set(bool checked) const { box_.rt().set_variable(variable_, checked ? 1 : 0); }

bool shows_placeholder(const Runtime& rt, const std::string& path) {
    // Both flags must be set: an entry that is merely read-only lacks user1 and does not count.
    return rt.call({"winfo", "class", path}).text() == "TEntry" &&
           rt.call({path, "instate", Obj::list({"readonly", "user1"})}).text() == "1";
}

struct Entry::State {
    std::string placeholder;
    std::string show;
    // True exactly while the widget's text is the hint and not input.
    bool showing = false;
};

namespace {

void show_placeholder(const Widget& e, Entry::State& s) {
    if (s.placeholder.empty() || s.showing) return;
    if (!e.call({"get"}).text().empty() || e.rt().call({"focus"}).text() == e.path()) return;
    e.configure({"-show", "", "-foreground", color("muted")});
    // Inserted before the read-only state is set, because a read-only entry ignores insert and
    // delete.
    e.call({"insert", 0, s.placeholder});
    // Read-only while the hint shows: a middle-click paste cannot mix input into the hint. The user
    // state marks the hint's read-only for shows_placeholder().
    e.call({"state", Obj::list({"readonly", "user1"})});
    s.showing = true;
}

void hide_placeholder(const Widget& e, Entry::State& s) {
    // Without this check, every focus-in would delete what the user had typed.
    if (!s.showing) return;
    e.call({"state", Obj::list({"!readonly", "!user1"})});
    e.call({"delete", 0, "end"});
    e.configure({"-show", s.show, "-foreground", color("ink")});
    s.showing = false;
}

}  // namespace

Entry::Entry(const Widget& parent, const std::string& placeholder, int width, const std::string& show)
    : entry_(create(parent, "ttk::entry",
                    {"-width", width, "-style", "Vamor.TEntry", "-show", show, "-font", parent.rt().font(font(11)),
                     "-foreground", color("ink")})),
      state_(std::make_shared<State>(State{placeholder, show, false})) {
    // The bindings share the state with this handle; the entry's own class bindings still run.
    entry_.bind("<FocusIn>", [e = entry_, s = state_](const auto&) { hide_placeholder(e, *s); });
    entry_.bind("<FocusOut>", [e = entry_, s = state_](const auto&) { show_placeholder(e, *s); });
    // A new entry has had no FocusOut yet, so the first hint is put up by hand.
    show_placeholder(entry_, *state_);
}

// Decided by the flag, not by comparing text: typing the same words as the hint still returns
// them.
std::string Entry::value() const { return state_->showing ? std::string() : entry_.call({"get"}).text(); }

void Entry::set(const std::string& text) const {
    // Must come first: it unlocks the entry and restores the mask and ink colour. The last call
    // then does nothing unless the new text is empty and the focus is elsewhere.
    hide_placeholder(entry_, *state_);
    entry_.call({"delete", 0, "end"});
    entry_.call({"insert", 0, text});
    show_placeholder(entry_, *state_);
}

bool Entry::placeholder_shown() const { return state_->showing; }

int Entry::text_need() const { return need_for(entry_, {state_->placeholder}); }

}  // namespace vamor::client::tk
