// The ZIP archive inside a backup file: one deflated member, compressed on several threads at once.
// A large backup is bound by deflate; pieces compressed side by side and joined at byte boundaries
// (each piece but the last ends with a sync flush) still form one ordinary deflate stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vamor::api {

// An archive of one member named `member` holding `data`, deflated at `level`; nullopt when the
// member is too large for an archive without ZIP64 fields (4 GiB or more, before or after deflate).
// Throws std::runtime_error when zlib fails.
std::optional<std::string> zip_deflated_member(std::string_view member, std::string_view data, int level);

}  // namespace vamor::api
