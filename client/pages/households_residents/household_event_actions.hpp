// The list pages' slots of the household wizards, the life events and the household marks.
#pragma once

namespace vamor::client {

class MainPage;

// Fills the slots change_head_selected, split_household_selected, merge_household_selected,
// edit_household_flags_selected, edit_household_land_selected, decease_selected_resident,
// batch_decease_selected and batch_move_selected.
void register_household_event_actions(MainPage& page);

}  // namespace vamor::client
