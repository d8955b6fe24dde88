// The resident form: a new resident from the residents list, a new member of a household, or an
// edit of a resident's record.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "client/dialogs.hpp"
#include "client/pages/households_residents/record_bodies.hpp"
#include "client/tk/widget.hpp"
#include "common/json.hpp"

namespace vamor::client {

class MainPage;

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

// The party branches to choose from, the prompt first; on any failure the prompt alone. Blocks:
// for worker threads.
std::vector<BranchChoice> fetch_party_branch_choices();

// "新增居民" / "编辑居民" (680 × 780, the fields two to a row). Saving checks the ID-card number for duplicates and sends
// POST or PUT /api/residents in the background; on success the resident lists reload, the card
// window or dossier reopens and "已保存" shows. The branch choices arrive in the background.
ResidentFormView resident_form(MainPage& page, ResidentFormArgs args = {});

}  // namespace vamor::client
