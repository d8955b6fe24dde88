// The household form behind the households list's add button.
#pragma once

#include "client/dialogs.hpp"
#include "client/tk/widget.hpp"

namespace vamor::client {

class MainPage;

// "新增户籍户". The group choices load in the background. The save refuses a household without
// 户主, asks what to do with the details of a section typed while its box is not ticked, checks the
// household number for a duplicate, then POST /api/households, both on a worker while the button
// reads 保存中…; the new household is then shown on its list (load_list_with_new). Gives the form's
// widgets.
struct HouseholdFormView {
    DialogShell shell;
    FieldMap fields;  // the entries and the "group" combo box
    tk::Widget dibao, tekun;  // check boxes
    tk::Widget save;
};
HouseholdFormView household_form(MainPage& page);

}  // namespace vamor::client
