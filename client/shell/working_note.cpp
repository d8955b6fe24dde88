#include "client/shell/working_note.hpp"

#include <stdexcept>

#include "client/look.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client {
namespace {

// Frames carry the classes that tell the area and the notes apart; a label takes no -class.
constexpr const char* kAreaClass = "VamorNoteArea";
constexpr const char* kNoteClass = "VamorWorkingNote";

// The place `within` reserves for notes; "" when it reserves none.
std::string area_in(const tk::Widget& within) {
    tk::Runtime& rt = within.rt();
    for (const auto& child : rt.call({"winfo", "children", within.path()}).elements())
        if (rt.call({"winfo", "class", child}).text() == kAreaClass) return child.text();
    return {};
}

// An empty frame would keep the size of its last note.
void shrink_when_empty(const tk::Widget& area) {
    if (area.exists() && area.rt().call({"pack", "slaves", area.path()}).elements().empty())
        area.configure({"-width", 1, "-height", 1});
}

}  // namespace

tk::Widget note_area(const tk::Widget& window) {
    const tk::Widget area = tk::create(window, "frame", {"-class", kAreaClass, "-background", window.cget("-background"),
                                                         "-width", 1, "-height", 1});
    // Above the window's other parts, into one of which it is packed.
    window.rt().call({"raise", area.path()});
    return area;
}

std::function<void()> show_working(const tk::Widget& within, const std::string& text) {
    tk::Runtime& rt = within.rt();
    const std::string area = area_in(within);
    if (area.empty()) throw std::logic_error(within.path() + " reserves no place for notes");
    const tk::Widget note = tk::create(tk::Widget(rt, area), "frame", {"-class", kNoteClass, "-background", color("accent")});
    tk::create(note, "label",
               {"-text", text, "-font", rt.font(font(12, "bold")), "-foreground", color("panel"), "-background",
                color("accent"), "-padx", 14, "-pady", 6})
        .pack();
    // The newest on the left of those shown.
    note.pack({"-side", "right", "-padx", tk::Obj::list({8, 0})});
    return [note, area = tk::Widget(rt, area)] {
        if (!note.exists()) return;
        note.destroy();
        shrink_when_empty(area);
    };
}

void end_working_notes(const tk::Widget& within) {
    if (!within.exists()) return;
    const std::string area = area_in(within);
    if (area.empty()) return;
    tk::Runtime& rt = within.rt();
    for (const auto& note : rt.call({"winfo", "children", area}).elements()) rt.call({"destroy", note});
    shrink_when_empty(tk::Widget(rt, area));
}

}  // namespace vamor::client
