/*
 * Turns calls on a widget handle into Tcl commands, which the runtime runs at once. The widget's
 * path is either the command word itself or follows a verb such as pack or winfo, with the
 * caller's words after it. Callbacks first go to the runtime's registry under a widget path, and
 * the command text it gives back is what a binding runs. A default-made handle has no runtime, so
 * only exists() and destroy() may be called on it.
 */
#include "client/tk/widget.hpp"

#include "client/tk/runtime.hpp"
#include "client/tk/tcl_error.hpp"

namespace vamor::client::tk {
namespace {

// Joins both lists into one command: configure({"-text", "x"}) on .a runs ".a configure -text x".
Obj run(const Runtime& rt, std::initializer_list<Obj> head, std::initializer_list<Obj> tail) {
    Objv objv(head);
    objv.insert(objv.end(), tail.begin(), tail.end());
    return rt.call(objv);
}

}  // namespace

Obj Widget::call(std::initializer_list<Obj> words) const { return run(*rt_, {path_}, words); }
void Widget::configure(std::initializer_list<Obj> options) const { run(*rt_, {path_, "configure"}, options); }
std::string Widget::cget(std::string_view option) const { return rt_->call({path_, "cget", option}).text(); }
void Widget::pack(std::initializer_list<Obj> options) const { run(*rt_, {"pack", path_}, options); }
void Widget::grid(std::initializer_list<Obj> options) const { run(*rt_, {"grid", path_}, options); }
void Widget::place(std::initializer_list<Obj> options) const { run(*rt_, {"place", path_}, options); }

bool Widget::exists() const {
    if (!rt_) return false;
    try {
        return rt_->call({"winfo", "exists", path_}).text() == "1";
    } catch (const TclError&) {
        return false;  // the whole application window is gone
    }
}

// The check makes a second destroy, or one on an empty handle, do nothing.
void Widget::destroy() const {
    if (exists()) rt_->call({"destroy", path_});
}

std::string Widget::command(CommandFn fn) const { return rt_->callbacks().add(path_, std::move(fn)); }

void Widget::bind(std::string_view event, CommandFn fn, std::string_view fields) const {
    rt_->call({"bind", path_, event, bind_script(command(std::move(fn)), {}, fields)});
}

// The registry gets the owner's path and the tag separately, as the script sits on the tag but
// must go with this widget.
void Widget::bind_beside(const std::string& tag, std::string_view event, CommandFn fn, std::string_view fields) const {
    rt_->callbacks().add_binding(path_, tag, std::string(event), bind_script(command(std::move(fn)), {}, fields));
}

LifeToken Widget::life() const { return rt_->callbacks().life_of(path_); }

void Widget::on_destroy(std::function<void()> fn) const {
    // The widget's own commands are gone by the time its <Destroy> binding runs; its parent's are
    // not, as Tk destroys the children first.
    const std::string parent = rt_->call({"winfo", "parent", path_}).text();
    const std::string command = rt_->callbacks().add(parent, [fn = std::move(fn)](const auto&) { fn(); });
    rt_->call({"bind", path_, "<Destroy>", bind_script(command)});
}

// The new path is chosen before Tk creates the widget under it; when Tk refuses, the error leaves
// here and no handle is returned.
Widget create(const Widget& parent, std::string_view type, std::initializer_list<Obj> options) {
    Widget w(parent.rt(), parent.rt().child_path(parent.path()));
    run(parent.rt(), {type, w.path()}, options);
    return w;
}

}  // namespace vamor::client::tk
