/*
 * Leads the add button of a list page to the form or picker for its kind, once the account is
 * known to have write access.
 */
#include "client/pages/households_residents/record_forms.hpp"

#include "client/pages/households_residents/house_form.hpp"
#include "client/pages/households_residents/household_form.hpp"
#include "client/pages/households_residents/household_windows.hpp"
#include "client/pages/households_residents/resident_form.hpp"
#include "client/pages/households_residents/special_pickers.hpp"
#include "client/pages/households_residents/village_group_pages.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/message_box.hpp"

namespace vamor::client {

void add_item(MainPage& page, const std::string& kind) {
    if (!page.can_write) {
        tk::show_message(page.rt(), {.title = "提示", .text = "只读账号无新增权限", .icon = "warning", .type = "ok", .parent = {}});
        return;
    }
    const TabDef* def = find_tab_def(kind);
    // A kind without a tab definition opens nothing and shows no message.
    if (!def) return;
    // The mode is tested before the pick, so `pick` matters only for tabs whose mode is none of
    // these four; if neither fits, nothing opens.
    if (def->mode == "resident") {
        open_simple_add_form(page);
    } else if (def->mode == "household") {
        household_form(page);
    } else if (def->mode == "house") {
        house_form(page);
    } else if (def->mode == "group") {
        group_form(page);
    } else if (def->pick == "resident") {
        pick_resident_special(page, *def);
    } else if (def->pick == "household") {
        pick_household_special(page, *def);
    }
}

}  // namespace vamor::client
