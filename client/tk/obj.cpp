/*
 * Wraps a Tcl_Obj in a value type that owns one reference to it. Constructors funnel into the
 * raw-pointer one, which takes the reference; copies share the same Tcl object, and the destructor
 * gives the reference back.
 */
#include "client/tk/obj.hpp"

#include <utility>

#include "client/tk/tcl_error.hpp"

namespace vamor::client::tk {

// A new Tcl object starts at count 0 and becomes 1 here; one already held elsewhere just gains
// one.
Obj::Obj(Tcl_Obj* raw) : obj_(raw) { Tcl_IncrRefCount(obj_); }
Obj::Obj() : Obj(Tcl_NewObj()) {}
Obj::Obj(const char* text) : Obj(std::string_view(text ? text : "")) {}
Obj::Obj(std::string_view text) : Obj(Tcl_NewStringObj(text.data(), static_cast<int>(text.size()))) {}
Obj::Obj(const std::string& text) : Obj(std::string_view(text)) {}
Obj::Obj(int value) : Obj(Tcl_NewIntObj(value)) {}
Obj::Obj(long value) : Obj(Tcl_NewLongObj(value)) {}
Obj::Obj(long long value) : Obj(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value))) {}
Obj::Obj(double value) : Obj(Tcl_NewDoubleObj(value)) {}

Obj Obj::adopt(Tcl_Obj* raw) { return Obj(raw); }

Obj Obj::list(const std::vector<Obj>& items) {
    Obj out(Tcl_NewListObj(0, nullptr));
    // Appending requires an unshared list: `out` holds the sole reference, and the list takes its
    // own on each item.
    for (const auto& item : items) Tcl_ListObjAppendElement(nullptr, out.obj_, item.obj_);
    return out;
}

Obj Obj::list(std::initializer_list<Obj> items) { return list(std::vector<Obj>(items)); }

Obj Obj::list(const std::vector<std::string>& items) {
    Obj out(Tcl_NewListObj(0, nullptr));
    for (const auto& item : items)
        Tcl_ListObjAppendElement(nullptr, out.obj_,
                                 Tcl_NewStringObj(item.data(), static_cast<int>(item.size())));
    return out;
}

Obj::Obj(const Obj& other) : Obj(other.obj_) {}
// Leaves `other` null, fit only for destruction or assignment: text() and elements() need an
// object.
Obj::Obj(Obj&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
// `other` is already a copy or a moved value, so after the swap its destructor releases the old
// reference.
Obj& Obj::operator=(Obj other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
}
Obj::~Obj() {
    if (obj_) Tcl_DecrRefCount(obj_);
}

std::string Obj::text() const {
    int len = 0;
    const char* s = Tcl_GetStringFromObj(obj_, &len);
    return std::string(s, static_cast<std::size_t>(len));
}

std::vector<Obj> Obj::elements(Tcl_Interp* interp) const {
    int n = 0;
    Tcl_Obj** items = nullptr;
    if (Tcl_ListObjGetElements(interp, obj_, &n, &items) != TCL_OK)
        throw TclError("不是有效的列表：" + text());
    std::vector<Obj> out;
    out.reserve(static_cast<std::size_t>(n));
    // `items` belongs to the list; each Obj takes its own reference and so can outlive it.
    for (int i = 0; i < n; ++i) out.push_back(Obj(items[i]));
    return out;
}

}  // namespace vamor::client::tk
