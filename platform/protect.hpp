// Per-user protection of small secrets (remembered passwords): AES-256-GCM under a random key
// that only this user can read (a 0600 file in the config folder). A blob written by another
// user, with another key file, or changed in any byte does not open.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vamor::platform {

// The key file: `protect.key` in config_dir().
std::filesystem::path protect_key_path();

// The protected form of `plain`. Creates the key file on first use. Throws std::runtime_error
// (never naming key bytes) when the key file cannot be created or is not a private 32-byte file.
std::string protect(std::string_view plain);

// The plaintext of a blob made by protect() for this user; nullopt when it does not open
// (no key file, another key, changed bytes, not a blob) or the key file is unusable.
std::optional<std::string> unprotect(std::string_view blob);

// Remembered secrets: protect(plain) written to `path` (mode 0600, atomically), and read back.
// Both swallow every failure: a secret that cannot be remembered is simply asked for again.
void save_protected_file(const std::filesystem::path& path, std::string_view plain) noexcept;
// nullopt for a missing file, another user's blob or any other failure.
std::optional<std::string> load_protected_file(const std::filesystem::path& path) noexcept;

}  // namespace vamor::platform
