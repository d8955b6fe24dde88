// Whole-file reads and crash-safe whole-file writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vamor::platform {

// Writes `data` to a new file in the same folder as `path`, flushes it to disk, gives it `mode`
// and renames it over `path`, so readers see either the old or the new content, never a part.
// Throws std::filesystem::filesystem_error (the temporary file is removed) when any step fails.
void write_file_atomic(const std::filesystem::path& path, std::string_view data, mode_t mode = 0600);

// The whole content of `path`. Throws std::filesystem::filesystem_error when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace vamor::platform
