/*
 * Connects named actions of the main page to the functions that carry them out on the current
 * selection. Registration only stores the commands; nothing runs until an action is called.
 */
#include "client/pages/households_residents/household_event_actions.hpp"

#include "client/pages/households_residents/household_wizards.hpp"
#include "client/pages/households_residents/life_events.hpp"
#include "client/shell/action_names.hpp"
#include "client/shell/main_page.hpp"

namespace vamor::client {

void register_household_event_actions(MainPage& page) {
    // Adapts a plain function to the action signature, dropping the string argument. `page` is
    // held by reference, so it must outlive its actions.
    const auto slot = [&page](std::string_view name, void (*op)(MainPage&)) {
        page.install_action(name, [&page, op](const std::string&) { op(page); });
    };
    slot(action::change_head_selected, change_head_selected);
    slot(action::split_household_selected, split_household_selected);
    slot(action::merge_household_selected, merge_household_selected);
    slot(action::edit_household_flags_selected, edit_household_flags_selected);
    slot(action::edit_household_land_selected, edit_household_land_selected);
    slot(action::decease_selected_resident, decease_selected_resident);
    slot(action::batch_decease_selected, batch_decease_selected);
    slot(action::batch_move_selected, batch_move_selected);
}

}  // namespace vamor::client
