// A modal top-level window of the themed layer: kept above its parent, holding the input grab,
// centred over the parent.
#pragma once

#include <functional>
#include <string>

#include "client/tk/widget.hpp"

namespace vamor::client::tk {

// "WxH+X+Y" for a w×h window centred over the parent's rectangle (px, py, pw, ph); the position
// is never negative.
std::string centred_geometry(int px, int py, int pw, int ph, int w, int h);

class ModalWindow {
public:
    // Opens at once, `width`×`height`, not resizable, over the top-level window of `parent`; once
    // its content is laid out it grows to what the content asks for (only across when
    // `grow_height` is false: content that scrolls).
    ModalWindow(const Widget& parent, const std::string& title, int width, int height,
                const std::string& surface = "bg", bool grow_height = true);

    // The top-level window; content goes straight into it.
    const Widget& window() const { return window_; }
    // Replaces what the title bar's close button does (default: close()).
    void on_close_request(std::function<void()> fn) const;
    // Runs the event loop until the window is gone.
    void wait() const;
    // Releases the grab and destroys the window; nothing when it is gone already.
    void close() const;

private:
    Widget window_;
};

}  // namespace vamor::client::tk
