// The system's default viewer for a file (xdg-open), and a private folder for the temporary files
// handed to it. The path goes to the viewer as one argument, never through a shell.
#pragma once

#include <filesystem>

namespace vamor::platform {

// Starts the default viewer on `file` without waiting for it; false when it could not be started.
bool open_in_viewer(const std::filesystem::path& file) noexcept;

// This process's own folder in the system temporary folder ("vamor_XXXXXX", mode 0700), made on
// first use; throws std::runtime_error when it cannot be made.
const std::filesystem::path& private_temp_dir();

}  // namespace vamor::platform
