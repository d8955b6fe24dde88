// The resident card's family-link dialogs and its benefit registration. Each, after a successful
// write, closes the card it was opened from (`refresh_win`, when given) and opens the same
// resident's card again. Every read and write runs on a worker thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "client/dialogs.hpp"
#include "client/tk/inputs.hpp"
#include "common/json.hpp"

namespace vamor::client {

class MainPage;

struct FamilyLinkView {
    DialogShell shell;
    tk::Widget status;  // "加载候选人…", then the hint line (or the no-candidate text)
    std::optional<tk::ComboBox> candidate, relation;  // once the candidates have arrived
    FieldMap fields;                                  // "remark"
    tk::Widget save;
};
// "手动关联家人": links resident `rid` to a member of the household, with the reverse link.
std::shared_ptr<FamilyLinkView> family_link_dialog(MainPage& page, std::int64_t rid, tk::Widget refresh_win = {});

// Asks, then removes link `link_id` and its reverse on a worker; meanwhile `button` (the one
// pressed, when given) is disabled and reads 取消中…. The card opens again afterwards unless it
// was closed meanwhile ("完成" then says the link went).
void family_unlink(MainPage& page, std::int64_t link_id, std::int64_t rid, tk::Widget refresh_win = {},
                   tk::Widget button = {});

struct SmartLinkView {
    DialogShell shell;
    tk::Widget status;
    std::vector<tk::CheckBox> checks;  // one per suggestion, in list order
    tk::Widget write_checked, write_all;
};
// "智能关联": the links inferred from the relations to the head, written ticked or all at once.
std::shared_ptr<SmartLinkView> family_smart_link_dialog(MainPage& page, std::int64_t rid, tk::Widget refresh_win = {});

struct BenefitView {
    DialogShell shell;
    FieldMap fields;  // name, id_card, type, category, amount, start_date, end_date, year, remark
    tk::Widget save;
};
// "登记待遇" for resident `rid`, name and ID-card number from `person`.
BenefitView add_benefit_dialog(MainPage& page, std::int64_t rid, const Json& person, tk::Widget refresh_win = {});

}  // namespace vamor::client
