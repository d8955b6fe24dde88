// Input widgets of the themed layer: combo box, check box and the entry with a placeholder.
// Every value goes to Tcl as an object; reading gives back exactly what the user typed or picked.
// The mouse wheel never changes a combo box (behaviour.hpp): it scrolls the form around it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/tk/widget.hpp"

namespace vamor::client::tk {

class ComboBox {
public:
    // A drop-down of `values`; `editable` lets the user type other text. The first value is shown.
    // `on_select(value)` runs when the user picks an entry of the list.
    ComboBox(const Widget& parent, const std::vector<std::string>& values, bool editable = false, int width = 16,
             std::function<void(const std::string&)> on_select = {});

    const Widget& widget() const { return box_; }
    std::string value() const;
    void set(const std::string& value) const;
    void set_values(const std::vector<std::string>& values) const;
    // Pixels across that the box needs to show its longest choice whole (for min_box, fit.hpp).
    int text_need() const;

private:
    Widget box_;
};

class CheckBox {
public:
    // A check box labelled `text` on a surface of colour key `surface`; `on_toggle(checked)` runs
    // when the user ticks or clears it.
    CheckBox(const Widget& parent, const std::string& text, bool checked = false,
             std::function<void(bool)> on_toggle = {}, const std::string& surface = "panel");

    const Widget& widget() const { return box_; }
    bool checked() const;
    void set(bool checked) const;

private:
    Widget box_;
    std::string variable_;
};

// Whether entry `path` shows the placeholder of an Entry: read-only then, and yet a field to type
// in (it takes input once it has the keyboard).
bool shows_placeholder(const Runtime& rt, const std::string& path);

class Entry {
public:
    // A text entry that shows `placeholder` in the muted colour while it is empty and has no focus.
    // `show` masks the typed text (e.g. "*"); the placeholder itself is never masked.
    Entry(const Widget& parent, const std::string& placeholder = {}, int width = 24, const std::string& show = {});

    const Widget& widget() const { return entry_; }
    // The typed text; "" while the placeholder shows, even if it reads like input.
    std::string value() const;
    // Replaces the text; an empty text brings the placeholder back (when the entry has no focus).
    void set(const std::string& text) const;
    bool placeholder_shown() const;
    // Pixels across that the entry needs to show its placeholder whole (for min_box, fit.hpp).
    int text_need() const;

    struct State;

private:
    Widget entry_;
    std::shared_ptr<State> state_;
};

}  // namespace vamor::client::tk
