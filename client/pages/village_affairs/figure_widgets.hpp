// Small widgets the figure pages share: click targets spanning a cell and its content, the bar
// track of the bar lists, and emptying a container for a repaint.
#pragma once

#include <functional>
#include <string>

#include "client/tk/widget.hpp"

namespace vamor::client {

// Every widget below `w` (itself included) runs `fn` on a left click and shows a hand cursor.
void clickable(const tk::Widget& w, const std::function<void()>& fn);

// A canvas `span` × `height` pixels with a rounded track in colour `track` and, from its left end,
// a rounded bar `length` pixels long in colour `fill`, on a background `surface`.
tk::Widget bar_track(const tk::Widget& parent, int span, int height, int length, const std::string& track,
                     const std::string& fill, const std::string& surface);

// Keeps the text of label or button `w` on one line at its present width: `text` followed by
// `tail` when that fits, else `text` cut short with "…" before `tail`, which always shows. Tk wraps
// only at spaces, so a Chinese title would otherwise run past its box. Where the width it is given
// follows what it asks for, give it "-width 1": a layout with just room for the full text would
// otherwise swing without end between the full and the cut one.
void elide_to_width(const tk::Widget& w, const std::string& text, const std::string& tail = {});

// Destroys every child of `w`.
void clear_children(const tk::Widget& w);

}  // namespace vamor::client
