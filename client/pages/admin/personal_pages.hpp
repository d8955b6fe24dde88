// The personal menu's pages that every user sees: 界面风格 (`theme`), the colour themes as cards,
// applied by storing the choice and restarting the client; 开机启动 (`autostart`), the switch of
// the desktop's autostart entry (platform/autostart.hpp).
#pragma once

#include <string>

namespace vamor::client {

class MainPage;

namespace admin {

void register_personal_pages(MainPage& page);
// Stores `theme_id` (none chosen: the current theme) and restarts the client, after its questions.
void apply_selected_theme(MainPage& page, const std::string& theme_id);

}  // namespace admin
}  // namespace vamor::client
