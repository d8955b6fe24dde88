// The veteran editor of the veterans list: a double-click on a row opens the record's fields in a
// dialog and saves them with PUT /api/veterans/{id}; a lookup beyond the rows shown and the save
// run on a worker. Proof lines go to `_vamor_youfu_proof.txt`.
#pragma once

#include <cstdint>
#include <optional>

#include "client/dialogs.hpp"

namespace vamor::client {

class MainPage;

// The editor of the first selected row of the veterans table, after the checks: "提示" without a
// usable row, without a record found, or for an account that may not write.
void edit_selected_veteran(MainPage& page);

struct VeteranEditView {
    DialogShell shell;
    FieldMap fields;  // the text fields and the two choices (`gender`, `service_status`)
};
// The dialog on `record`; a successful save closes it and reloads the veterans list.
VeteranEditView veteran_edit_dialog(MainPage& page, const Json& record);

}  // namespace vamor::client
