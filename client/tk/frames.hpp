// Containers of the themed layer: the rounded frame (a canvas-drawn rounded rectangle behind a
// plain frame), the card built on it, and the vertically scrollable frame.
#pragma once

#include <string>

#include "client/tk/widget.hpp"

namespace vamor::client::tk {

struct RoundedLook {
    std::string fill = "panel";    // colour keys of C()
    std::string border = "line";   // "" = no border
    std::string surface = "bg";    // the colour of what the frame sits on (its corners)
    int radius = 12;
    int padding = 14;              // inner margin; at least a third of the radius keeps content off the curve
    int border_width = 1;
};

// A container: the outer widget goes into the layout, the content into body().
class Container {
public:
    const Widget& widget() const { return outer_; }
    const Widget& body() const { return body_; }

protected:
    Widget outer_;
    Widget body_;
};

// body()'s background is the fill colour.
class RoundedFrame : public Container {
public:
    explicit RoundedFrame(const Widget& parent, const RoundedLook& look = {});
};

// A white rounded card with a thin border and, when `title` is not empty, a bold heading.
class Card : public Container {
public:
    explicit Card(const Widget& parent, const std::string& title = {}, const std::string& surface = "bg");
};

// The virtual event that a ScrollFrame's outer widget receives each time its content's size changes.
inline constexpr const char* kContentResized = "<<ContentResized>>";

// A frame whose content scrolls vertically (scroll bar and mouse wheel) on a `surface` background.
// It asks for its content's whole size and scrolls only where it is given less; its bar shows only
// then. It opens at its top; once open, a field inside it that takes the keyboard focus is
// scrolled into view together with its caption (the label packed before it, or gridded left of or
// above it).
class ScrollFrame : public Container {
public:
    explicit ScrollFrame(const Widget& parent, const std::string& surface = "bg");
};

// The outline of a rounded rectangle from (x0,y0) to (x1,y1) as points for a smoothed canvas polygon.
std::vector<int> rounded_rect_points(int x0, int y0, int x1, int y1, int radius);

}  // namespace vamor::client::tk
