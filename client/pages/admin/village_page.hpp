// 村名设置 (`village`): the organisation record (name, code, office position, introduction) read
// from and saved to /api/org; after a save the brand, the window title and the workbench's
// introduction follow at once.
#pragma once

namespace vamor::client {

class MainPage;

namespace admin {

void register_village_page(MainPage& page);

}  // namespace admin
}  // namespace vamor::client
