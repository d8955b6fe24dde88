// The short resident form: member mode adds a person to a known household (from the dossier),
// resident mode to the household a clerk names by its head and village group (from the residents
// list), without typing a household number. Gender and birth date come from the ID number.
#pragma once

#include <cstdint>
#include <optional>

#include "client/dialogs.hpp"
#include "client/tk/inputs.hpp"

namespace vamor::client {

class MainPage;

struct SimpleAddView {
    DialogShell shell;
    bool member_mode = false;
    std::optional<tk::ComboBox> group;      // resident mode
    std::optional<std::string> groups_failed;  // resident mode: why the groups could not be read
    std::optional<tk::Entry> head;          // resident mode
    std::optional<tk::Entry> name, id_card, phone;
    std::optional<tk::ComboBox> relation, ethnicity;
    tk::Widget derived;  // "性别 / 出生：…"
    tk::Widget save, second;
};

// Opens the short form ("新增成员" for `hid`, else "新增居民"); the household context or the group
// choices are read from the service on a worker and shown when they arrive. Throws what opening
// throws.
SimpleAddView simple_add_form(MainPage& page, std::optional<std::int64_t> hid);

}  // namespace vamor::client
