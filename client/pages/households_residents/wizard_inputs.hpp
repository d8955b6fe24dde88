// The inputs and lines the household wizards and the life-event dialogs place in a dialog box:
// a labelled entry or combo box in a box at least the asked width (more when its text needs it),
// muted hints and dark-red warnings that wrap. Tk thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/tk/inputs.hpp"
#include "client/tk/widget.hpp"

namespace vamor::client {

// The fixed dark red of refusals and warnings inside dialogs.
inline constexpr const char* kWarnRed = "#8B3A3A";

// An entry `width` px wide under the label `label` (no label when empty), prefilled with `text`.
tk::Entry labelled_entry(const tk::Widget& box, const std::string& label, const std::string& text = {},
                         int width = 420, const std::string& placeholder = {});
// An editable combo box of `values` under `label` (no label when empty); `on_select` on a pick.
tk::ComboBox labelled_combo(const tk::Widget& box, const std::string& label, const std::vector<std::string>& values,
                            int width = 420, std::function<void(const std::string&)> on_select = {});
// A line of text in `fg` (a colour key of C, or a #rrggbb colour) that wraps at the box's width.
tk::Widget note_line(const tk::Widget& box, const std::string& text, const std::string& fg = "muted", int size = 11,
                     const std::string& weight = "normal");

}  // namespace vamor::client
