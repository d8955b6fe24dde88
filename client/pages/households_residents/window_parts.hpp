// Small parts shared by the resident card and the dossier windows: section titles, wrapped text
// lines, the action bar in the dialog's footer and the windows' preferred size.
#pragma once

#include <string>

#include "client/dialogs.hpp"
#include "client/tk/flow_row.hpp"
#include "client/tk/widget.hpp"

namespace vamor::client {

class MainPage;

// A bold 14-point title in the accent colour, packed at the top of what remains of `parent`.
tk::Widget section(const tk::Widget& parent, const std::string& text);
// A line of `size`-point text wrapping at `wrap` pixels, packed below the last.
tk::Widget text_line(const tk::Widget& parent, const std::string& text, const std::string& fg = "ink", int size = 12,
                     int wrap = 700);
// A new action bar in the footer of `shell` (any earlier one removed): a wrapping row, "关闭" right.
tk::FlowRow action_bar(const DialogShell& shell);
// "WxH": 92 % × 90 % of the main window, counted as at least 1100 × 700.
std::string card_window_size(MainPage& page);

}  // namespace vamor::client
