// Start at login: the XDG autostart entry $XDG_CONFIG_HOME/autostart/Vamor系统.desktop (default
// ~/.config/autostart) that opens this executable when the user logs in to the desktop. Start at
// login is on exactly while the entry exists.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

namespace vamor::platform {

// The entry's path (the folder is not created).
std::filesystem::path autostart_entry_file();

// The entry's text for `exe`: Type, Name, Comment, Exec (the path quoted by the Desktop Entry
// rules) and Path (its folder).
std::string autostart_entry_text(const std::filesystem::path& exe);

// Whether the entry exists (also as a broken link or a folder).
bool autostart_enabled();

// (ok, message) for the user. enable() writes the entry for the running executable atomically,
// creating its folder: (true, "已设为开机自动启动Vamor系统") or (false, "写入启动项失败，请检查权限").
// disable() removes it when it exists: (true, "已取消开机自动启动") or (false, "删除启动项失败").
std::pair<bool, std::string> enable_autostart();
std::pair<bool, std::string> disable_autostart();
// enable_autostart() when `on`, else disable_autostart().
std::pair<bool, std::string> set_autostart(bool on);

}  // namespace vamor::platform
