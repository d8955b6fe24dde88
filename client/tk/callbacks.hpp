// What widgets own on the Tcl side: C++ callbacks (each a Tcl command with a unique name), value
// variables and scripts added to the bindings of other tags. All are removed when the owning
// widget is destroyed (or with the table).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/tk/dispatcher.hpp"
#include "client/tk/interp.hpp"
#include "client/tk/lifetime.hpp"

namespace vamor::client::tk {

// Receives the words after the command name (for bindings: the substituted %-fields).
using CommandFn = std::function<void(const std::vector<std::string>& args)>;

// A bind script that calls `command` with `words` (each % doubled, so that Tk's %-substitution
// leaves them as they are) followed by the %-fields in `substitutions`, e.g. "%x %y".
std::string bind_script(const std::string& command, const std::vector<std::string>& words = {},
                        std::string_view substitutions = {});

class Callbacks {
public:
    // Failures of callbacks go to `dispatcher`'s reporter.
    Callbacks(const Interp& interp, const Dispatcher& dispatcher);
    ~Callbacks();
    Callbacks(const Callbacks&) = delete;
    Callbacks& operator=(const Callbacks&) = delete;

    // Registers `fn` as a new Tcl command and returns its name. `owner` is the path of an existing
    // widget whose destruction removes the command; "" ties it to the table's life.
    std::string add(const std::string& owner, CommandFn fn);
    // A new global variable name, unset when the widget at `owner` is destroyed ("" = with the table).
    std::string add_variable(const std::string& owner);
    // Adds `script` to the binding of `event` on `tag` (a toplevel's path, a class, "all") beside
    // the scripts bound there; it is taken out again when the widget at `owner` is destroyed, so
    // that the tag never runs a command that went with its owner.
    void add_binding(const std::string& owner, const std::string& tag, const std::string& event, const std::string& script);
    // A token that dies when the widget at `path` is destroyed (already dead when it does not exist).
    LifeToken life_of(const std::string& path);
    // Number of live commands (for leak checks).
    std::size_t size() const;

    struct Owner;

private:
    void forget(const std::string& path);
    Owner* owner_of(const std::string& path);

    const Interp& interp_;
    const Dispatcher& dispatcher_;
    std::map<std::string, std::unique_ptr<Owner>> owners_;
    unsigned long next_id_ = 1;
};

}  // namespace vamor::client::tk
