// The special-list pickers: search the register for a resident or a household, fill in the list's
// own fields and add the pick to the list.
#pragma once

#include <functional>

#include "client/dialogs.hpp"
#include "client/shell/page_catalogue.hpp"
#include "client/tk/widget.hpp"
#include "common/json.hpp"

namespace vamor::client {

class MainPage;

// The dialog of a special-list picker, for callers that drive it.
struct PickerView {
    DialogShell shell;
    tk::Widget search;  // the search entry
    tk::Widget table;   // the ttk treeview of the last search
    FieldMap fields;    // the extra fields
    tk::Widget query, confirm;  // "查询户籍" and "确认加入专项"
};

// Adds a resident to the list of `def` (title "<add_label> → <title>"); `overrides` replace any
// value of the body (the party page fixes status and branch with them); `after_add` runs once the
// resident is added (a page of its own reloads with it). The list selects the record added.
PickerView pick_resident_special(MainPage& page, const TabDef& def, const Json& overrides = nullptr,
                                 std::function<void()> after_add = {});
// Adds a household to the list of `def`.
PickerView pick_household_special(MainPage& page, const TabDef& def);

}  // namespace vamor::client
