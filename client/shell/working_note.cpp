#include "client/shell/working_note.hpp"

#include <stdexcept>

#include "client/look.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client {
namespace {

// Frames carry the classes that tell the area and the notes apart; a label takes no -class.
constexpr const char* kAreaClass = "VamorNoteArea";
constexpr const char* kNoteClass = "VamorWorkingNote";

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
    std::string area;
    for (const auto& child : rt.call({"winfo", "children", within.path()}).elements())
        if (rt.call({"winfo", "class", child}).text() == kAreaClass) area = child.text();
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
        // An empty frame would keep the size of its last note.
        if (area.exists() && area.rt().call({"pack", "slaves", area.path()}).elements().empty())
            area.configure({"-width", 1, "-height", 1});
    };
}

void end_working_notes(const tk::Widget& within) {
    tk::Runtime& rt = within.rt();
    if (!within.exists()) return;
    for (const auto& child : rt.call({"winfo", "children", within.path()}).elements())
        if (rt.call({"winfo", "class", child}).text() == kNoteClass) rt.call({"destroy", child});
}

}  // namespace vamor::client
