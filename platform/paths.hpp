// Per-user folders: the data folder (database, uploads, backups, logs) and the config folder
// (client settings, remembered passwords). Both are created, with their parents, when asked for,
// and kept private (0700; the first request of a process narrows what is inside to the owner).
#pragma once

#include <filesystem>
#include <string>

namespace vamor::platform {

// VAMOR_DATA_DIR when set; else $XDG_DATA_HOME/Vamor系统/data (default ~/.local/share/…).
std::filesystem::path data_dir();

// VAMOR_CONFIG_DIR when set; else $XDG_CONFIG_HOME/Vamor系统 (default ~/.config/…).
std::filesystem::path config_dir();

// The value of an environment variable, trimmed; empty when unset.
std::string env_text(const char* name);

// The folder of the running executable (/proc/self/exe); empty when it cannot be read.
std::filesystem::path executable_dir();

}  // namespace vamor::platform
