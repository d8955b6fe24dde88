// The system's default viewer for a file (xdg-open), and a private folder for the temporary files
// handed to it. The path goes to the viewer as one argument, never through a shell.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vamor::platform {

// Starts the default viewer on `file` without waiting for it; false when it could not be started.
bool open_in_viewer(const std::filesystem::path& file) noexcept;

// True for an http:// or https:// address (any letter case) of one line: no blanks or control
// characters inside.
bool web_address(std::string_view url);
// Opens a web address in the default browser (xdg-open, the address as one argument); false for
// any other address or when none could be started.
bool open_in_browser(const std::string& url) noexcept;

// This process's own folder in the system temporary folder ("vamor_XXXXXX", mode 0700), made on
// first use; throws std::runtime_error when it cannot be made.
const std::filesystem::path& private_temp_dir();

}  // namespace vamor::platform
