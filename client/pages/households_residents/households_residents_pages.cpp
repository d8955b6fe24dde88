#include "client/pages/households_residents/households_residents_pages.hpp"

#include "client/pages/households_residents/record_forms.hpp"
#include "client/shell/action_names.hpp"
#include "client/shell/main_page.hpp"

namespace vamor::client {

void register_households_residents_pages(MainPage& page) {
    page.install_action(action::add_item, [&page](const std::string& kind) { add_item(page, kind); });
}

}  // namespace vamor::client
