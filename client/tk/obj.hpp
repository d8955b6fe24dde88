// Owning handle of one Tcl_Obj reference: the only way values reach Tcl. A value is never pasted
// into script text, so a resident's name such as "[exec rm …]" stays plain text in every widget.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <tcl.h>

namespace vamor::client {
struct FontSpec;
}

namespace vamor::client::tk {

class Obj {
public:
    Obj();  // the empty string
    Obj(const char* text);
    Obj(std::string_view text);
    Obj(const std::string& text);
    Obj(int value);
    Obj(long value);
    Obj(long long value);
    Obj(double value);
    // Takes a new reference to `raw` (which may be freshly made with refcount 0).
    static Obj adopt(Tcl_Obj* raw);
    // A Tcl list of the given elements / texts.
    static Obj list(std::initializer_list<Obj> items);
    static Obj list(const std::vector<Obj>& items);
    static Obj list(const std::vector<std::string>& items);

    Obj(const Obj& other);
    Obj(Obj&& other) noexcept;
    Obj& operator=(Obj other) noexcept;
    ~Obj();

    Tcl_Obj* get() const { return obj_; }
    // The UTF-8 text of the value.
    std::string text() const;
    // The elements when the value is a list; throws TclError (needs an interp only for messages).
    std::vector<Obj> elements(Tcl_Interp* interp = nullptr) const;

private:
    explicit Obj(Tcl_Obj* raw);
    Tcl_Obj* obj_;
};

// Objects for a call: `{"ttk::label", path, "-text", name}`.
using Objv = std::vector<Obj>;

}  // namespace vamor::client::tk
