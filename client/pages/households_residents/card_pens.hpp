// The field pens of person cards built for a card window: a small "✎" after the value of every
// editable chip opens a one-field editor; a save writes the change to the data service and shows
// it: a dossier opens again in its place, a resident card anew. A new name of a household's head
// becomes the household's 户主 too, and the lists show it. Tk thread only; the save runs on a
// worker thread. Proof lines go to `_vamor_resident_card_pen.txt`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/pages/households_residents/card_pen_rules.hpp"
#include "client/tk/widget.hpp"

namespace vamor::client {

class MainPage;

// Adds the pen to `row` (a chip's inner row, after its value) when `label` has one, the account
// may write and `person` (the card's person) has the id the field needs. Never throws: a failure
// is written to the proof file.
void attach_pen(MainPage& page, const tk::Widget& row, const std::string& label, const std::string& chip_value,
                const Json& person, const tk::Widget& win);

struct PenEditorView {
    tk::Widget window;
    tk::Widget input;  // a ttk entry, or the combo box of 性别
};
// The one-field editor over `win` (the card window), starting from `current`; none, after "提示"
// "当前账号无写入权限", for an account that may not write.
std::optional<PenEditorView> pen_editor(MainPage& page, const tk::Widget& win, const std::string& label,
                                        const PenField& pen, const std::string& current,
                                        std::optional<std::int64_t> rid, std::optional<std::int64_t> hid);

}  // namespace vamor::client
