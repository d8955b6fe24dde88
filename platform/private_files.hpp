// The data and config folders hold the signing secret, password hashes and residents' records:
// only their owner may enter them (0700), and every file in them is the owner's alone (0600).
// Code that creates a folder or a file there goes through these (or through write_file_atomic,
// whose files are 0600); SQLite files are narrowed when a connection opens them.
#pragma once

#include <filesystem>
#include <string_view>

namespace vamor::platform {

// Creates `dir` with any missing parents, each made 0700, and leaves `dir` 0700 (an existing folder
// with wider rights is narrowed). Throws std::filesystem::filesystem_error when it cannot be made.
void create_private_dirs(const std::filesystem::path& dir);

// create_private_dirs with failures ignored: the caller's next step reports them.
void make_private_dir(const std::filesystem::path& dir) noexcept;

// Takes group and other rights away from `path` (0644 becomes 0600, 0755 becomes 0700).
// A missing path, a link and any failure are ignored.
void narrow_to_owner(const std::filesystem::path& path) noexcept;

// narrow_to_owner for `dir` and everything below it; links are neither narrowed nor followed.
void narrow_tree(const std::filesystem::path& dir) noexcept;

// Appends `text` to `path`, which is created 0600 when missing. False when it could not be written.
bool append_private(const std::filesystem::path& path, std::string_view text) noexcept;

}  // namespace vamor::platform
