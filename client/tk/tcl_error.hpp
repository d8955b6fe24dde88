// The failure of a Tcl call: the interpreter's message, in the exception's what().
#pragma once

#include <stdexcept>
#include <string>

namespace vamor::client::tk {

class TclError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace vamor::client::tk
