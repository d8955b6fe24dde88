// The ttk styles of the themed widget layer, in the colours of C() and the fonts of the look.
// Colours are read when these run: a theme change takes effect with the next start.
#pragma once

#include <string>

#include "client/tk/widget.hpp"

namespace vamor::client::tk {

class Runtime;

// The least height of a table row.
inline constexpr int kLeastRowHeight = 28;
// Table styles on the root's interpreter: "Vamor.Treeview" (rows a line of text and 7 px high, at
// least kLeastRowHeight) and its heading style, with their state maps. Switches ttk to the "clam"
// theme first; a failure there is ignored.
void style_treeview(const Widget& root);

// Every other style of the layer (buttons, entries, combo and check boxes, segments, scroll bars);
// includes style_treeview. Called once per runtime before widgets are made.
void install_styles(Runtime& rt);

// The check-box style for a check box sitting on a surface of colour key `surface` ("panel", "bg").
std::string check_style(Runtime& rt, const std::string& surface);

// `hex` ("#RRGGBB") with each channel multiplied by `factor` (< 1 darker), clamped.
std::string shade(const std::string& hex, double factor);

}  // namespace vamor::client::tk
