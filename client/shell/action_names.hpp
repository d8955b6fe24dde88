// The names of the list pages' action slots (MainPage::actions), each declared once. Toolbar
// buttons, double-clicks and filter-row buttons name their slot through these constants, and the
// page module that provides an operation fills the slot of the same name. A name missing here is
// refused by MainPage::run_action instead of passing for a feature that is not built yet.
#pragma once

#include <string_view>
#include <vector>

namespace vamor::client::action {

// Every list kind.
inline constexpr std::string_view add_item = "add_item";
inline constexpr std::string_view export_kind = "export_kind";
inline constexpr std::string_view print_kind = "print_kind";
inline constexpr std::string_view compare_import_kind = "compare_import_kind";
inline constexpr std::string_view soft_delete_selected = "soft_delete_selected";
// Households.
inline constexpr std::string_view open_selected_dossier = "open_selected_dossier";
inline constexpr std::string_view set_household_group_selected = "set_household_group_selected";
inline constexpr std::string_view change_head_selected = "change_head_selected";
inline constexpr std::string_view split_household_selected = "split_household_selected";
inline constexpr std::string_view merge_household_selected = "merge_household_selected";
inline constexpr std::string_view edit_household_flags_selected = "edit_household_flags_selected";
inline constexpr std::string_view edit_household_land_selected = "edit_household_land_selected";
// Residents.
inline constexpr std::string_view open_selected_resident_card = "open_selected_resident_card";
inline constexpr std::string_view batch_decease_selected = "batch_decease_selected";
inline constexpr std::string_view batch_move_selected = "batch_move_selected";
inline constexpr std::string_view decease_selected_resident = "decease_selected_resident";
// Village groups and houses.
inline constexpr std::string_view open_group_households = "open_group_households";
inline constexpr std::string_view edit_group_selected = "edit_group_selected";
inline constexpr std::string_view delete_group_selected = "delete_group_selected";
inline constexpr std::string_view open_house_satellite_map = "open_house_satellite_map";
// Veterans.
inline constexpr std::string_view edit_selected_veteran = "edit_selected_veteran";

// Every name above, in this order.
const std::vector<std::string_view>& declared_actions();

}  // namespace vamor::client::action
