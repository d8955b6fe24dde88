/*
 * Builds the captioned inputs and wrapping text lines of a dialog box. Both input builders take a
 * packed holder from one helper, create the input inside it, then pass holder, widget and text
 * need to tk::fill_box; a text line packs itself straight into the box.
 */
#include "client/pages/households_residents/wizard_inputs.hpp"

#include "client/dialogs.hpp"
#include "client/look.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client {
namespace {

tk::Widget holder_under(const tk::Widget& box, const std::string& label, int width) {
    if (!label.empty()) field_label(box, label);
    const tk::Widget holder = tk::min_box(box, width, 34);
    // The pair means 4 px above and 0 below, so any gap under an input comes from what is packed
    // next.
    holder.pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({4, 0})});
    return holder;
}

}  // namespace

tk::Entry labelled_entry(const tk::Widget& box, const std::string& label, const std::string& text, int width,
                         const std::string& placeholder) {
    const tk::Widget holder = holder_under(box, label, width);
    tk::Entry e(holder, placeholder, 1);
    tk::fill_box(holder, e.widget(), e.text_need());
    // Empty text skips set(), leaving the entry as its constructor made it with the placeholder.
    if (!text.empty()) e.set(text);
    return e;
}

tk::ComboBox labelled_combo(const tk::Widget& box, const std::string& label, const std::vector<std::string>& values,
                            int width, std::function<void(const std::string&)> on_select) {
    const tk::Widget holder = holder_under(box, label, width);
    tk::ComboBox c(holder, values, true, 1, std::move(on_select));
    tk::fill_box(holder, c.widget(), c.text_need());
    return c;
}

tk::Widget note_line(const tk::Widget& box, const std::string& text, const std::string& fg, int size,
                     const std::string& weight) {
    // The background is read once, here: `box` must have a -background option, and recolouring it
    // later leaves this label unchanged.
    tk::Widget l = tk::create(box, "label",
                              {"-text", text, "-font", box.rt().font(font(size, weight)), "-foreground", color(fg),
                               "-background", box.cget("-background"), "-anchor", "w", "-justify", "left"});
    l.pack({"-fill", "x", "-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({4, 2})});
    tk::wrap_to_width(l);
    return l;
}

}  // namespace vamor::client
