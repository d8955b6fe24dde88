// The village-group screens: the group form with its leader picker, editing and deleting the
// selected group, one group's households, and filing a household under a group or none. Writes
// are sent from the Tk thread, which waits for the answer; lists load on worker threads.
#pragma once

#include <cstdint>

#include "client/dialogs.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/tree.hpp"
#include "common/json.hpp"

namespace vamor::client {

class MainPage;

// Fills the group slots of the list pages: edit, delete and households of the selected group,
// and the households page's "设小组".
void register_village_group_pages(MainPage& page);

struct GroupFormView {
    DialogShell shell;
    FieldMap fields;  // name, code, leader_name, phone, sort_order, remark
    tk::Widget pick_leader, save;
};
// "新增村民小组", or "编辑村民小组" preset from `edit_item` when it has an id. After a save the
// groups list and the group filters reload.
GroupFormView group_form(MainPage& page, const Json& edit_item = nullptr);

struct LeaderPickerView {
    DialogShell shell;
    tk::Entry search;
    tk::Tree table;
    tk::Widget query, use;
};
// "选择户籍户 → 填入组长": searches the households (once at once) and writes the chosen head's
// name into `leader`.
LeaderPickerView leader_picker(MainPage& page, const Field& leader);

void edit_group_selected(MainPage& page);
void delete_group_selected(MainPage& page);
// The households of the selected group in a window of their own, each with its dossier button.
void open_group_households(MainPage& page);

void set_household_group_selected(MainPage& page);
struct GroupChoiceView {
    DialogShell shell;
    Field group;
    tk::Widget save;  // disabled until the group choices have arrived
};
// "设置村民小组" for household `hid` (`household` gives group_id and head_name); with `refresh`
// the household's dossier opens again after a save.
GroupChoiceView set_household_group_dialog(MainPage& page, std::int64_t hid, const Json& household = Json::object(),
                                           bool refresh = false);

}  // namespace vamor::client
