// Per-user protection of small secrets (remembered passwords): AES-256-GCM under a random key
// that only this user can read (a 0600 file in the config folder). A blob written by another
// user, with another key file, or changed in any byte does not open.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vamor::platform {

// The protected form of `plain`. Creates the key file on first use. Throws std::runtime_error
// (never naming key bytes) when the key file cannot be created or is not a private 32-byte file.
std::string protect(std::string_view plain);

// The plaintext of a blob made by protect() for this user; nullopt when it does not open
// (no key file, another key, changed bytes, not a blob) or the key file is unusable.
std::optional<std::string> unprotect(std::string_view blob);

// protect(plain) written to `file` (mode 0600, replacing it whole once complete), encrypted a piece
// at a time on its way to the file: no second copy of a large plaintext is made. Throws as
// protect() does, and std::filesystem::filesystem_error when the file cannot be written.
void protect_to_file(const std::filesystem::path& file, std::string_view plain);

// The plaintext of a file that protect() or protect_to_file() wrote, decrypted a piece at a time
// straight into the `size` bytes that `place(size)` gives (nullptr: refused). False when it does
// not open as unprotect() would not; the bytes placed then hold nothing of use.
bool unprotect_file(const std::filesystem::path& file, const std::function<char*(std::size_t size)>& place);

// A secret remembered for this user in one file: protect(plain) written atomically with mode 0600.
// Every failure is swallowed: a secret that cannot be remembered is simply asked for again.
class RememberedSecret {
public:
    explicit RememberedSecret(std::filesystem::path file) : file_(std::move(file)) {}
    // nullopt for a missing file, another user's blob or any other failure.
    std::optional<std::string> load() const noexcept;
    void save(std::string_view plain) const noexcept;
    void forget() const noexcept;  // removes the file
    bool exists() const noexcept;
    const std::filesystem::path& file() const noexcept { return file_; }

private:
    std::filesystem::path file_;
};

// The secrets this program remembers, each in its own file of the data folder (data_files.hpp).
RememberedSecret remembered_database_password();  // opens the sealed database at start
RememberedSecret remembered_backup_password();    // encrypts the automatic backup
RememberedSecret remembered_login_password();     // fills in the sign-in form

}  // namespace vamor::platform
