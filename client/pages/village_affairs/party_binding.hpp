// 绑定党支部: a full or probationary member's branch, status, join date and duty, chosen from the
// person card and written through the resident's own record (`PUT /api/residents/{rid}`).
#pragma once

#include <cstdint>

#include "client/dialogs.hpp"
#include "client/tk/widget.hpp"
#include "common/json.hpp"

namespace vamor::client {

class MainPage;

struct BindingView {
    DialogShell shell;
    FieldMap fields;  // party_branch, party_status, join_date, duty
    tk::Widget save;
};
// The dialog for resident `rid`; `person` names the resident, `specials` holds its party record;
// `card_win` (may be empty) is replaced by a fresh resident card after the save. Nothing for an
// account that may not write.
std::optional<BindingView> bind_party_branch_dialog(MainPage& page, std::int64_t rid, const Json& person,
                                                    const Json& specials, const tk::Widget& card_win = {});

// Fills the person card's `bind_party_branch` slot.
void register_party_binding(MainPage& page);

}  // namespace vamor::client
