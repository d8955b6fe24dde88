// The Tk runtime of the desktop client: the interpreter, the fonts, the dispatcher into the Tk
// thread and the table of C++ callbacks. Created and used on the Tk (main) thread; only
// ui().post() and ui().run_async() may be called from other threads.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "client/look.hpp"
#include "client/tk/acting_window.hpp"
#include "client/tk/callbacks.hpp"
#include "client/tk/dispatcher.hpp"
#include "client/tk/fonts.hpp"
#include "client/tk/input_holders.hpp"
#include "client/tk/interp.hpp"
#include "client/tk/message_box.hpp"

namespace vamor::client::tk {

class Widget;

class Runtime {
public:
    // Starts Tcl and Tk on the calling thread; throws TclError ("界面无法启动：…") without a display.
    // Failures of callbacks are logged and shown in a message box titled "错误".
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    const Interp& interp() const { return interp_; }
    // One Tcl command from objects (see Interp::call); throws TclError.
    Obj call(const Objv& objv) const { return interp_.call(objv); }
    Obj call(std::initializer_list<Obj> objv) const { return interp_.call(Objv(objv)); }

    Dispatcher& ui() { return dispatcher_; }
    Callbacks& callbacks() { return callbacks_; }
    // The window the clerk acts in, which boxes and file dialogs belong to.
    ActingWindows& acting() { return acting_; }
    // The message boxes waiting for their answer, in the order asked.
    MessageLine& message_line() { return message_line_; }
    // The windows that hold the input, one in front of the other.
    InputHolders& input_holders() { return input_holders_; }
    // A Tk font description for a font of the look.
    Obj font(const FontSpec& wanted) const { return fonts_.describe(wanted); }
    const std::string& ui_family() const { return fonts_.ui_family(); }

    // The root window ".".
    Widget root();
    // A new, unused widget path below `parent` (".", ".w3", …).
    std::string child_path(std::string_view parent);
    // The value of a global Tcl variable / sets it; throws TclError for an unset variable.
    Obj variable(const std::string& name) const { return call({"set", name}); }
    void set_variable(const std::string& name, const Obj& value) const { call({"set", name, value}); }

    // Sends failures of callbacks to `report` instead of the message box (tests, logging).
    void set_error_reporter(ErrorReporter report) { dispatcher_.set_reporter(std::move(report)); }

    // Runs the event loop until the root window is destroyed.
    void main_loop();
    // Runs the event loop until `done()` holds (modal waits); returns at once when the root is gone.
    void wait_until(const std::function<bool()>& done);

private:
    void show_failure(const std::string& message);

    Interp interp_;
    Fonts fonts_;
    Dispatcher dispatcher_;
    Callbacks callbacks_;
    ActingWindows acting_;
    MessageLine message_line_;
    InputHolders input_holders_;
    unsigned long next_name_ = 1;
    bool showing_failure_ = false;
};

}  // namespace vamor::client::tk
