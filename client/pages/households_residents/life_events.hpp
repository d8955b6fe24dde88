// The dialogs that record the events of a resident's life and the marks of a household: the death
// of one resident or of several, the withdrawal of a death, the move of one resident or of several
// into another household or out, the marks 空挂户 and 人户分离 with the actual address, and the
// head's land area. Each collects its input, confirms, sends one request on a worker (the dialog
// refuses Escape and × meanwhile, see save_from_form) and refreshes the lists and, when asked,
// the household's dossier. Each dialog is tall enough to show all its fields without scrolling,
// and lives as long as its window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/dialogs.hpp"
#include "client/tk/inputs.hpp"
#include "common/json.hpp"

namespace vamor::client {

class MainPage;

// A dialog of this group: its fields by key, its check boxes and its confirm button.
struct EventForm {
    DialogShell shell;
    FieldMap fields;
    std::vector<tk::CheckBox> checks;
    tk::Widget confirm;
};

// The death of the selected resident of the residents list (writers only).
void decease_selected_resident(MainPage& page);
// "去世登记" for resident `rid`; after success the dossier of `refresh_hid` opens again.
EventForm decease_resident_dialog(MainPage& page, std::int64_t rid, const std::string& name = {},
                                  std::optional<std::int64_t> refresh_hid = std::nullopt);
// Asks, then withdraws the death of `rid` in the background; the dossier of `refresh_hid` reopens.
void revive_resident_dialog(MainPage& page, std::int64_t rid, std::optional<std::int64_t> refresh_hid = std::nullopt);

// The ids of the selected resident rows, in selection order (gap rows left out).
std::vector<std::int64_t> selected_resident_ids(const MainPage& page);
void batch_move_selected(MainPage& page);
void batch_decease_selected(MainPage& page);
EventForm batch_move_dialog(MainPage& page, const std::vector<std::int64_t>& ids);
EventForm batch_decease_dialog(MainPage& page, const std::vector<std::int64_t>& ids);
// "迁入 / 迁出" of one resident by typed ids (writers only; nullopt for others).
std::optional<EventForm> move_resident_dialog(MainPage& page);

// "空挂户 / 人户分离" and "户主耕地面积" of household `hid`, filled from `household` (a list or
// dossier record); with `refresh` the household's dossier opens again after saving.
void edit_household_flags_selected(MainPage& page);
EventForm edit_household_flags_dialog(MainPage& page, std::int64_t hid, const Json& household = Json::object(),
                                      bool refresh = false);
void edit_household_land_selected(MainPage& page);
EventForm edit_household_land_dialog(MainPage& page, std::int64_t hid, const Json& household = Json::object(),
                                     bool refresh = false);

}  // namespace vamor::client
