// The folders an administrator places release packages in, each with a version.json describing the
// current release. They are looked up again on every request, so packages can be replaced while
// the service runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "api/storage/db.hpp"

namespace vamor::api {

// The release folder of `kind` (trimmed and lower-cased; empty means "mobile"): the first candidate
// holding a regular file version.json, trying the folder named by VAMOR_MOBILE_DIR (kind mobile)
// or VAMOR_PC_DIR (any other kind) when not blank, then releases/<kind> under `code_dir` and each of
// its parents, eight folders at most. nullopt when no candidate qualifies.
std::optional<std::filesystem::path> find_release_folder(std::string_view kind,
                                                         const std::filesystem::path& code_dir);

// The JSON object in `folder`/version.json; an empty object when the file cannot be read or parsed
// or holds something else.
Json read_release_description(const std::filesystem::path& folder);

// The size of a file, 0 when it cannot be read.
std::int64_t file_size_or_zero(const std::filesystem::path& path);

}  // namespace vamor::api
