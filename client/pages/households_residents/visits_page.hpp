// 巡查记录: the visits page (page kind `visits`) and the register-visit dialog, which the household
// dossier opens too.
#pragma once

#include <cstdint>
#include <optional>

#include "client/dialogs.hpp"

namespace vamor::client {

class MainPage;

// Registers the builder and loader of the visits page.
void register_visits_page(MainPage& page);

struct VisitFormView {
    DialogShell shell;
    FieldMap fields;  // household_id, resident_id, visit_date, visit_type, reason, result, next_follow_date, staff_name, remark
    tk::Widget save;
};
// "登记巡查" with the given ids filled in; a viewer gets "只读账号无登记权限" and no dialog. After a
// save the visits list reloads when its page exists.
std::optional<VisitFormView> add_visit_dialog(MainPage& page, std::optional<std::int64_t> household_id = std::nullopt,
                                              std::optional<std::int64_t> resident_id = std::nullopt);

}  // namespace vamor::client
