// The fit rule of the themed layer. The pixel sizes of the layout tables were made for another
// platform's UI font; ours (Noto Sans CJK SC) is taller and wider. So every size that holds text
// is at least what the text needs in our font (Tk's measure, or the widget's requested size) and
// at least the table's size; containers grow to their content or scroll; nothing that holds a
// control or a message is squeezed below its requested size or pushed out of the window.
// client/tk/README.md says how pages use these helpers.
#pragma once

#include <string_view>

#include "client/tk/widget.hpp"

namespace vamor::client::tk {

class Runtime;

// Pixels `text` needs across in `font` (a font description) / the height of one line of `font`.
int text_width(const Runtime& rt, const Obj& font, std::string_view text);
int line_height(const Runtime& rt, const Obj& font);

// A frame at least `width` × `height` pixels that grows to what its one content widget asks for:
// the table's size is a minimum, never a cut. Put the content in with fill_box(); `need_width`
// raises the minimum for text the content does not ask room for itself (an entry's placeholder,
// the longest choice of a combo box).
Widget min_box(const Widget& parent, int width, int height);
void fill_box(const Widget& box, const Widget& content, int need_width = 0);
// Raises the minimum width of the min_box that holds `content` (its text changed).
void widen_box(const Widget& content, int need_width);

// Keeps a label's wrap length at its present width, so that a long text wraps onto more lines
// instead of being cut or pushing its neighbours out.
void wrap_to_width(const Widget& label);

// A top-level window grows to what its content asks for, once that is laid out: at least its
// present size, at most the screen less `margin` on each side, re-centred on the screen. With
// `heights` false only the width grows (the content scrolls vertically).
void grow_to_content(const Widget& window, bool heights = true, int margin = 24);

}  // namespace vamor::client::tk
