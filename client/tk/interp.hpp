// One Tcl interpreter with Tk loaded, owned for its whole life (created and used on one thread).
#pragma once

#include <initializer_list>

#include <tcl.h>

#include "client/tk/obj.hpp"

namespace vamor::client::tk {

class Interp {
public:
    // Creates the interpreter and loads Tcl's and Tk's start-up scripts; throws TclError
    // ("界面无法启动：…") when there is no display or the Tk library is missing.
    Interp();
    ~Interp();
    Interp(const Interp&) = delete;
    Interp& operator=(const Interp&) = delete;

    Tcl_Interp* get() const { return interp_; }

    // Runs one command whose words are the given objects (no parsing, no substitution);
    // returns its result, throws TclError with Tcl's message on failure.
    Obj call(const Objv& objv) const;
    Obj call(std::initializer_list<Obj> objv) const { return call(Objv(objv)); }

private:
    Tcl_Interp* interp_;
};

// Whether the calling thread owns a live interpreter: it is the Tk thread, which draws every window
// and must never wait on anything slow.
bool thread_owns_interpreter();

}  // namespace vamor::client::tk
