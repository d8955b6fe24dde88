// 一卡通 (`head_card`): the villagers' bank accounts with search, group and status filters, the
// count line and one button per status (the statistic navigation), export, compare-import, the
// sync from residents, the resident picker and the add/edit/delete form.
#pragma once

namespace vamor::client {
class MainPage;
}

namespace vamor::client::assistant {

// Fills the builder and loader of `head_card` and the navigation's status slot.
void register_head_card_page(MainPage& page);

}  // namespace vamor::client::assistant
