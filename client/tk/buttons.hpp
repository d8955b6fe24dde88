// Buttons of the themed layer: plain buttons in three kinds and the segmented button (one choice
// out of a few, shown as joined segments).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/tk/widget.hpp"

namespace vamor::client::tk {

enum class ButtonKind { primary, secondary, danger };

// The -command of a button: notes the button's window as the one the clerk acts in (a box or
// dialog the click asks for belongs to it, also when the button is invoked without a click), then
// runs `on_click`.
Obj click_command(const Widget& button, std::function<void()> on_click);

// A ttk button of the given kind; `on_click` runs on the Tk thread (also for `invoke`).
// `width` is in characters, 0 = as wide as the text.
Widget make_button(const Widget& parent, const std::string& text, std::function<void()> on_click,
                   ButtonKind kind = ButtonKind::primary, int width = 0);

class SegmentedButton {
public:
    // One segment per option, the first selected; `on_change(option)` runs when the user picks another.
    SegmentedButton(const Widget& parent, const std::vector<std::string>& options,
                    std::function<void(const std::string&)> on_change = {});

    const Widget& widget() const { return frame_; }
    // The selected option.
    std::string value() const;
    // Selects `option` without calling on_change.
    void set(const std::string& option) const;
    // The segment of option `index` (for keyboard focus and tests).
    const Widget& segment(std::size_t index) const { return segments_.at(index); }

private:
    Widget frame_;
    std::vector<Widget> segments_;
    std::string variable_;
};

}  // namespace vamor::client::tk
