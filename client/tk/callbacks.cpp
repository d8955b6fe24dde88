/*
 * Ties Tcl commands, global variables and added binding scripts to the life of a Tk window. The
 * first registration for a path makes a record and hooks the window's destruction; later ones
 * append to that record. When the window goes, forget takes the record out of the map and undoes
 * on the Tcl side what it lists. The record for the empty path has no window and lasts until the
 * table's destructor. The interpreter and dispatcher are held by reference and must outlive the
 * table.
 */
#include "client/tk/callbacks.hpp"

#include <tk.h>

#include "client/tk/guard.hpp"
#include "client/tk/tcl_error.hpp"

namespace vamor::client::tk {

// Tk keeps a raw pointer to this record as handler data, so its address must stay fixed; the map
// holds it by unique_ptr for that reason.
struct Callbacks::Owner {
    Callbacks* table;
    std::string path;
    Tk_Window window = nullptr;
    std::vector<std::string> commands;
    std::vector<std::string> variables;
    struct Binding {
        std::string tag, event, script;
    };
    std::vector<Binding> bindings;
    Lifetime life;

    static void on_window_event(ClientData data, XEvent* event) {
        // StructureNotifyMask also reports moves, resizes and mapping, which must not drop the
        // record.
        if (event->type != DestroyNotify) return;
        auto* o = static_cast<Owner*>(data);
        // This frees the record, so nothing may use o afterwards.
        o->table->forget(o->path);
    }
};

namespace {

struct CommandData {
    std::shared_ptr<const CommandFn> fn;
    const Dispatcher* dispatcher;
};

// Reports success to Tcl whatever the callback did: exceptions end in run_guarded and go to the
// reporter. The arguments leave out objv[0], the command's own name.
int call_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    auto* d = static_cast<CommandData*>(data);
    // The callback may destroy its own widget and with it this command: keep what we need first.
    const std::shared_ptr<const CommandFn> fn = d->fn;
    const Dispatcher* dispatcher = d->dispatcher;
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(objc > 0 ? objc - 1 : 0));
    for (int i = 1; i < objc; ++i) args.emplace_back(Tcl_GetString(objv[i]));
    run_guarded([&] { (*fn)(args); }, dispatcher->reporter());
    // Tcl calls made by the callback may leave a result behind, which must not become this
    // command's result.
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Tcl calls this when the command is deleted, which ends the ownership that add released to it.
void delete_command_data(ClientData data) { std::unique_ptr<CommandData>(static_cast<CommandData*>(data)).reset(); }

// `bound` (the scripts of one binding, joined by line breaks as "+" joins them) without the line
// `script`; as it was when that line is not there.
std::string without_line(const std::string& bound, const std::string& script) {
    // Only whole lines count, because one command name can begin another: removing "cb1" from
    // "cb12\ncb1" skips the match at 0, where "2" follows, and takes the one at 5, leaving "cb12".
    // One call removes one copy.
    for (std::size_t at = bound.find(script); at != std::string::npos; at = bound.find(script, at + 1)) {
        const std::size_t end = at + script.size();
        const bool line_start = at == 0 || bound[at - 1] == '\n';
        const bool line_end = end == bound.size() || bound[end] == '\n';
        if (!line_start || !line_end) continue;
        std::string out = bound;
        if (end < bound.size())
            out.erase(at, script.size() + 1);  // with the line break after it
        else
            out.erase(at == 0 ? 0 : at - 1, script.size() + (at == 0 ? 0 : 1));
        return out;
    }
    return bound;
}

std::string doubled_percents(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

}  // namespace

std::string bind_script(const std::string& command, const std::vector<std::string>& words,
                        std::string_view substitutions) {
    std::vector<std::string> all{command};
    all.insert(all.end(), words.begin(), words.end());
    // Doubling comes after list quoting and before the substitutions are added, so only their %
    // signs stay active: the word "50%" with "%x" gives "50%% %x".
    std::string script = doubled_percents(Obj::list(all).text());
    if (!substitutions.empty()) script.append(" ").append(substitutions);
    return script;
}

Callbacks::Callbacks(const Interp& interp, const Dispatcher& dispatcher) : interp_(interp), dispatcher_(dispatcher) {}

// Goes through forget instead of just clearing the map, since Tk's event handlers still point at
// the records of living windows.
Callbacks::~Callbacks() {
    while (!owners_.empty()) forget(owners_.begin()->first);
}

// Finds or creates the record for a path; returns null when a non-empty path names no existing
// window.
Callbacks::Owner* Callbacks::owner_of(const std::string& path) {
    if (auto it = owners_.find(path); it != owners_.end()) return it->second.get();
    Tk_Window main = Tk_MainWindow(interp_.get());
    Tk_Window window = nullptr;
    if (!path.empty()) {
        if (!main) return nullptr;
        window = Tk_NameToWindow(interp_.get(), path.c_str(), main);
        // A failed lookup leaves its error message in the interpreter.
        Tcl_ResetResult(interp_.get());
        if (!window) return nullptr;
    }
    auto owner = std::make_unique<Owner>(Owner{this, path, window, {}, {}, {}, {}});
    if (window) {
        Tk_CreateEventHandler(window, StructureNotifyMask, Owner::on_window_event, owner.get());
    }
    return owners_.emplace(path, std::move(owner)).first->second.get();
}

// Taking the node out first makes a nested call for the same path a no-op, while the node keeps
// the record, and a path referring into it, valid until the end. Bindings go before commands, so
// no tag is left calling a deleted one.
void Callbacks::forget(const std::string& path) {
    auto node = owners_.extract(path);
    if (node.empty()) return;
    Owner& o = *node.mapped();
    if (o.window)
        Tk_DeleteEventHandler(o.window, StructureNotifyMask, Owner::on_window_event, &o);
    // Without a main window there are no Tk bindings left to edit.
    if (Tk_MainWindow(interp_.get())) {
        for (const auto& b : o.bindings) {
            try {
                const std::string bound = interp_.call({"bind", b.tag, b.event}).text();
                // If nothing remains, the empty script removes the binding altogether.
                interp_.call({"bind", b.tag, b.event, without_line(bound, b.script)});
            } catch (const TclError&) {
                // A window tag that went first took its bindings along.
            }
        }
    }
    for (const auto& name : o.commands) Tcl_DeleteCommand(interp_.get(), name.c_str());
    for (const auto& name : o.variables) Tcl_UnsetVar(interp_.get(), name.c_str(), TCL_GLOBAL_ONLY);
}

std::string Callbacks::add(const std::string& owner, CommandFn fn) {
    Owner* o = owner_of(owner);
    if (!o) throw TclError("控件不存在：" + owner);
    // Commands and variables share one counter, so a number is not reused: cb1 may be followed by
    // v2.
    const std::string name = "::vamor_cb" + std::to_string(next_id_++);
    auto data = std::make_unique<CommandData>(CommandData{std::make_shared<const CommandFn>(std::move(fn)), &dispatcher_});
    Tcl_CreateObjCommand(interp_.get(), name.c_str(), call_command, data.release(), delete_command_data);
    o->commands.push_back(name);
    return name;
}

// Only reserves the name; the variable exists in Tcl once someone sets it.
std::string Callbacks::add_variable(const std::string& owner) {
    Owner* o = owner_of(owner);
    if (!o) throw TclError("控件不存在：" + owner);
    std::string name = "::vamor_v" + std::to_string(next_id_++);
    o->variables.push_back(name);
    return name;
}

void Callbacks::add_binding(const std::string& owner, const std::string& tag, const std::string& event,
                            const std::string& script) {
    Owner* o = owner_of(owner);
    if (!o) throw TclError("控件不存在：" + owner);
    // Recorded only after bind succeeds, so a throw leaves nothing to undo.
    interp_.call(Objv{"bind", tag, event, "+" + script});
    o->bindings.push_back({tag, event, script});
}

// The empty path yields a dead token here, although add accepts it as the table itself.
LifeToken Callbacks::life_of(const std::string& path) {
    Owner* o = path.empty() ? nullptr : owner_of(path);
    if (!o) return LifeToken(std::weak_ptr<const void>());  // a dead owner
    return o->life.token();
}

std::size_t Callbacks::size() const {
    std::size_t n = 0;
    for (const auto& [path, o] : owners_) n += o->commands.size();
    return n;
}

}  // namespace vamor::client::tk
