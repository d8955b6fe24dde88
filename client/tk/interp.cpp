#include "client/tk/interp.hpp"

#include <mutex>
#include <string>

#include <tk.h>

#include "client/tk/tcl_error.hpp"

namespace vamor::client::tk {
namespace {

std::string result_text(Tcl_Interp* interp) { return Tcl_GetStringResult(interp); }

// The live interpreters of this thread (a test may hold two at once).
thread_local int owned_here = 0;

}  // namespace

Interp::Interp() {
    static std::once_flag located;
    std::call_once(located, [] { Tcl_FindExecutable(nullptr); });
    interp_ = Tcl_CreateInterp();
    if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
        const std::string why = result_text(interp_);
        Tcl_DeleteInterp(interp_);
        throw TclError("界面无法启动：" + why);
    }
    ++owned_here;
}

Interp::~Interp() {
    Tcl_DeleteInterp(interp_);
    --owned_here;
}

bool thread_owns_interpreter() { return owned_here > 0; }

Obj Interp::call(const Objv& objv) const {
    std::vector<Tcl_Obj*> raw;
    raw.reserve(objv.size());
    for (const auto& o : objv) raw.push_back(o.get());
    // Tcl may shimmer the words while it runs; the Obj handles keep every one alive.
    if (Tcl_EvalObjv(interp_, static_cast<int>(raw.size()), raw.data(), TCL_EVAL_GLOBAL) != TCL_OK)
        throw TclError(result_text(interp_));
    return Obj::adopt(Tcl_GetObjResult(interp_));
}

}  // namespace vamor::client::tk
