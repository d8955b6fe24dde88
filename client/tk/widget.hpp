// A handle to one Tk widget: its runtime and path name. Copies refer to the same widget; the
// handle does not own it (Tk does, through the widget tree).
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "client/tk/callbacks.hpp"
#include "client/tk/obj.hpp"

namespace vamor::client::tk {

class Runtime;

class Widget {
public:
    Widget() = default;
    Widget(Runtime& rt, std::string path) : rt_(&rt), path_(std::move(path)) {}

    Runtime& rt() const { return *rt_; }
    const std::string& path() const { return path_; }

    // "<path> <words…>"; throws TclError.
    Obj call(std::initializer_list<Obj> words) const;
    void configure(std::initializer_list<Obj> options) const;
    std::string cget(std::string_view option) const;
    // Geometry managers: "pack <path> <options…>" and the like.
    void pack(std::initializer_list<Obj> options = {}) const;
    void grid(std::initializer_list<Obj> options = {}) const;
    void place(std::initializer_list<Obj> options = {}) const;

    bool exists() const;
    void destroy() const;

    // A Tcl command running `fn`, removed with this widget.
    std::string command(CommandFn fn) const;
    // Runs `fn` on `event` (e.g. "<Button-1>"); `fields` are Tk %-fields handed to it as
    // arguments, e.g. "%x %y". Replaces an earlier binding of the same event.
    void bind(std::string_view event, CommandFn fn, std::string_view fields = {}) const;
    // Runs `fn` on `event` of another binding tag (a toplevel's path, a class, "all") beside what
    // is bound there; taken out of that tag again when this widget is destroyed.
    void bind_beside(const std::string& tag, std::string_view event, CommandFn fn, std::string_view fields = {}) const;
    // Dies with the widget: give it to late work for this widget or its window.
    LifeToken life() const;
    // Runs `fn` once when this widget is destroyed, e.g. to delete the Tk images it shows (Tk keeps
    // an image until it is deleted). Replaces an earlier binding of <Destroy>; not for a toplevel,
    // whose binding also sees each of its children go.
    void on_destroy(std::function<void()> fn) const;

private:
    Runtime* rt_ = nullptr;
    std::string path_;
};

// Creates a widget of Tk command `type` ("ttk::label", "canvas", …) below `parent`:
// "<type> <new path> <options…>".
Widget create(const Widget& parent, std::string_view type, std::initializer_list<Obj> options = {});

}  // namespace vamor::client::tk
