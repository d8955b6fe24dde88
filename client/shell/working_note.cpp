#include "client/shell/working_note.hpp"

#include "client/look.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client {
namespace {

constexpr const char* kNoteClass = "VamorWorkingNote";

}  // namespace

std::function<void()> show_working(const tk::Widget& within, const std::string& text) {
    tk::Runtime& rt = within.rt();
    int shown = 0;
    for (const auto& child : rt.call({"winfo", "children", within.path()}).elements())
        if (rt.call({"winfo", "class", child}).text() == kNoteClass) ++shown;
    // A child of the page, so that it ends with the page even when the work's answer never comes.
    // A frame carries the class that tells the notes apart; a label takes no -class.
    const tk::Widget note = tk::create(within, "frame", {"-class", kNoteClass, "-background", color("accent")});
    tk::create(note, "label",
               {"-text", text, "-font", rt.font(font(12, "bold")), "-foreground", color("panel"), "-background",
                color("accent"), "-padx", 14, "-pady", 6})
        .pack();
    note.place({"-relx", 1.0, "-rely", 1.0, "-x", -16, "-y", -16 - 40 * shown, "-anchor", "se"});
    rt.call({"raise", note.path()});
    return [note] {
        if (note.exists()) note.destroy();
    };
}

void end_working_notes(const tk::Widget& within) {
    tk::Runtime& rt = within.rt();
    if (!within.exists()) return;
    for (const auto& child : rt.call({"winfo", "children", within.path()}).elements())
        if (rt.call({"winfo", "class", child}).text() == kNoteClass) rt.call({"destroy", child});
}

}  // namespace vamor::client
