/*
 * Connects the group's screens to the main page. It fills five action slots directly, then hands
 * the page to three other modules that register their own. The actions run later, when the page
 * invokes a slot, and each lambda holds the page by reference, so the page must outlive what is
 * installed here.
 */
#include "client/pages/households_residents/households_residents_pages.hpp"

#include "client/pages/households_residents/household_event_actions.hpp"
#include "client/pages/households_residents/house_map_window.hpp"
#include "client/pages/households_residents/household_windows.hpp"
#include "client/pages/households_residents/office_pages.hpp"
#include "client/pages/households_residents/record_forms.hpp"
#include "client/pages/households_residents/veteran_editor.hpp"
#include "client/pages/households_residents/village_group_pages.hpp"
#include "client/shell/action_names.hpp"
#include "client/shell/main_page.hpp"

namespace vamor::client {

void register_households_residents_pages(MainPage& page) {
    // This slot alone forwards its string, which tells add_item what to add; the other four ignore
    // theirs.
    page.install_action(action::add_item, [&page](const std::string& kind) { add_item(page, kind); });
    page.install_action(action::open_selected_dossier, [&page](const std::string&) { open_selected_dossier(page); });
    page.install_action(action::open_selected_resident_card,
                        [&page](const std::string&) { open_selected_resident_card(page); });
    page.install_action(action::edit_selected_veteran, [&page](const std::string&) { edit_selected_veteran(page); });
    page.install_action(action::open_house_satellite_map, [&page](const std::string&) { open_house_map(page); });
    register_household_event_actions(page);
    register_village_group_pages(page);
    register_office_pages(page);
}

}  // namespace vamor::client
