// The record forms behind the list page's add button: house, household and resident forms and the
// pickers that put an existing resident or household on a special list.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "client/shell/page_catalogue.hpp"
#include "client/dialogs.hpp"

namespace vamor::client {

class MainPage;

// Opens the new-record form of `kind` after its TAB_DEFS entry; a viewer gets the warning
// "只读账号无新增权限" and nothing opens.
void add_item(MainPage& page, const std::string& kind);

// "新增房屋": a simple form; POST /api/houses, then the houses list reloads.
void house_form(MainPage& page);

// "新增户籍户". The group choices load in the background; the save (duplicate check of the household
// number, then POST /api/households) reloads the household lists. Gives the form's widgets.
struct HouseholdFormView {
    DialogShell shell;
    FieldMap fields;  // the entries and the "group" combo box
    tk::Widget dibao, tekun;  // check boxes
    tk::Widget save;
};
HouseholdFormView household_form(MainPage& page);

// What the resident form is opened with; every part is optional.
struct ResidentFormArgs {
    std::optional<std::int64_t> prefill_household_id;  // adding a member to this household
    Json edit_item = nullptr;  // the record to edit (its fields, flags and special-list fields)
    std::optional<std::int64_t> refresh_hid;  // whose dossier reopens after saving
    tk::Widget refresh_card_win;  // a resident-card window replaced by the saved resident's card
    // How the resident card and the dossier open; the features that own those windows pass them.
    std::function<void(std::int64_t rid)> open_resident_card;
    std::function<void(std::int64_t hid)> open_dossier;
};

struct ResidentFormView {
    DialogShell shell;
    FieldMap fields;  // entries and the combo boxes "gender", "relation", "veteran_service_status",
                      // "party_status", "party_branch"
    tk::Widget age_label;
    tk::Widget veteran, party, disabled;  // check boxes
    tk::Widget party_block, branch_block;
    tk::Widget save;
};

// "新增居民" / "编辑居民" (520 × 780). Saving checks the ID-card number for duplicates and sends
// POST or PUT /api/residents in the background; on success the resident lists reload, the card
// window or dossier reopens and "已保存" shows.
ResidentFormView resident_form(MainPage& page, ResidentFormArgs args = {});

// The dialog of a special-list picker, for callers that drive it.
struct PickerView {
    DialogShell shell;
    tk::Widget search;  // the search entry
    tk::Widget table;   // the ttk treeview of the last search
    FieldMap fields;    // the extra fields
    tk::Widget query, confirm;  // "查询户籍" and "确认加入专项"
};

// Adds a resident to the list of `def` (title "<add_label> → <title>"); `overrides` replace any
// value of the body (the party page fixes status and branch with them).
PickerView pick_resident_special(MainPage& page, const TabDef& def, const Json& overrides = nullptr);
// Adds a household to the list of `def`.
PickerView pick_household_special(MainPage& page, const TabDef& def);

}  // namespace vamor::client
