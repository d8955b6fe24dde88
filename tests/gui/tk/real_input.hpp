// The clerk's real mouse and keyboard for the gui tests, through XTest, as the X server and a
// window manager see a person's; where the X keyboard is; another program's window; and the
// fixture of the tests that need a window manager (named …UnderAWindowManager: they run in the
// gui_wm suite, on a display that tests/gui/with_openbox.sh has openbox manage).
#pragma once

#include <memory>
#include <string>

#include "client/tk/runtime.hpp"
#include "support/tk_fixture.hpp"

namespace vamor::client::tk::test {

// A press and release of the left button at the centre of `widget` (the pointer moves there).
void click(Runtime& rt, const std::string& widget);
// The pointer moves to (x, y) of the screen.
void move_pointer(Runtime& rt, int x, int y);

// A key press and release for each character of `text` (ASCII), or of one key symbol ("Escape",
// "Return"), wherever the X keyboard is.
void type_on_keyboard(Runtime& rt, const std::string& text);
void press_on_keyboard(Runtime& rt, const std::string& keysym);

// The window that has the X keyboard: the path of the top-level window of `rt` that has it, "none"
// (no window, the root window or pointer-root) or "other" (another program's window).
std::string keyboard_window(const Runtime& rt);

// Gives no window the X keyboard and moves the pointer off every window of `rt` (to the bottom
// right corner of the screen): keys typed then reach no window.
void keyboard_nowhere(Runtime& rt);

// A window of another program (its own X connection), on screen and holding the X keyboard.
class OtherProgramWindow {
public:
    explicit OtherProgramWindow(Runtime& rt);
    ~OtherProgramWindow();
    OtherProgramWindow(const OtherProgramWindow&) = delete;
    OtherProgramWindow& operator=(const OtherProgramWindow&) = delete;
    // Whether it has the X keyboard.
    bool has_keyboard() const;

private:
    struct X;
    std::unique_ptr<X> x_;
};

// The fixture of the tests that need a window manager: fails at once without one.
class WindowManagerTest : public TkTest {
protected:
    void SetUp() override;
};

}  // namespace vamor::client::tk::test
