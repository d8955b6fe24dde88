// Files served from, or removed in, a folder of the service (attachments, release packages) by a
// name that came from a request, a database row or an administrator's file.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vamor::api {

// The regular file that `name` reaches inside `folder`, resolved (symbolic links followed), when
// `name` is a non-empty relative path without NUL and both the folder and the file resolve so that
// the file lies inside the folder; nullopt otherwise (missing file included). Never throws.
std::optional<std::filesystem::path> file_inside(const std::filesystem::path& folder, std::string_view name);

}  // namespace vamor::api
