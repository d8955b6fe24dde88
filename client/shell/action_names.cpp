/*
 * Lists the declared action names in one table that is built on the first call and then shared.
 * The table is written by hand: a constant added to the header must be added here as well, since
 * the compiler does not notice a missing one.
 */
#include "client/shell/action_names.hpp"

namespace vamor::client::action {

// The returned reference stays valid for the rest of the run, and the views point at string
// literals, so callers may keep both.
const std::vector<std::string_view>& declared_actions() {
    static const std::vector<std::string_view> names{
        add_item,
        export_kind,
        print_kind,
        compare_import_kind,
        soft_delete_selected,
        open_selected_dossier,
        set_household_group_selected,
        change_head_selected,
        split_household_selected,
        merge_household_selected,
        edit_household_flags_selected,
        edit_household_land_selected,
        open_selected_resident_card,
        batch_decease_selected,
        batch_move_selected,
        decease_selected_resident,
        open_group_households,
        edit_group_selected,
        delete_group_selected,
        open_house_satellite_map,
        edit_selected_veteran,
    };
    return names;
}

}  // namespace vamor::client::action
