// A modal top-level window of the themed layer: kept above its parent, holding the input grab
// (given back to the window that held it when it goes, see input_holders.hpp), centred over the
// parent. Escape closes it as its title bar's close button does; when first shown, the cursor is in
// its first field (an empty field showing its placeholder counts); shown again (restored), it keeps
// the cursor where the clerk left it.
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
    // Replaces what the title bar's close button (and Escape) does (default: close()).
    void on_close_request(std::function<void()> fn) const;
    // Runs the event loop until the window is gone.
    void wait() const;
    // Releases the grab, destroys the window and gives the input back to the window that held it
    // before; nothing when it is gone already.
    void close() const;

private:
    Widget window_;
};

// Makes the top-level window `window` modal as a ModalWindow is: it holds the input grab (given
// back when it goes), Escape does what its close button does, and once shown the cursor is in its
// first field. Set its close request (wm protocol WM_DELETE_WINDOW) to close_modal.
void hold_input(const Widget& window);
// Closes the modal window `window` as ModalWindow::close does.
void close_modal(const Widget& window);

}  // namespace vamor::client::tk
