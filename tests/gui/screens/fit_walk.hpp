// The check of the fit rule on a built window: walks the widget tree of one top-level window and
// lists every widget that holds text or is a control and is squeezed below its requested size,
// squeezed out of the layout altogether, or not inside the window (or the area it is clipped
// to). A widget inside an area that scrolls is exempt in the direction it scrolls; a table is
// exempt in both, but each of its columns must be as wide as its heading needs. A dialog's
// fields, boxes and buttons must moreover be in view without scrolling: scrolled_out_of_view; a
// table beside another, every column: columns_out_of_view.
#pragma once

#include <string>
#include <vector>

#include "client/tk/runtime.hpp"

namespace vamor::client::tk::test {

// One line per fault: "<path> <class> «<text>»: <what>". Empty when the window fits. Lays out
// pending geometry first. Also a check box or radio button whose text hardly stands out from its
// background (a colour key that the theme lacks draws black).
std::vector<std::string> fit_problems(Runtime& rt, const std::string& toplevel);

// Every control or text of `toplevel` that lies in an area that scrolls but outside the part of
// it in view: what a clerk would only see by scrolling. Same line format; lays out first.
std::vector<std::string> scrolled_out_of_view(Runtime& rt, const std::string& toplevel);

// Every column of the table `treeview` that is not whole within the table's visible width or is
// narrower than its heading: what a clerk would only read by scrolling sideways. Same line format,
// naming the column's heading; lays out first.
std::vector<std::string> columns_out_of_view(Runtime& rt, const std::string& treeview);

}  // namespace vamor::client::tk::test
