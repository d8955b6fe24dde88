// Per-user protection of small secrets (remembered passwords): AES-256-GCM under a random key
// that only this user can read (a 0600 file in the config folder). A blob written by another
// user, with another key file, or changed in any byte does not open.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vamor::crypto {
struct KeyGuard;
}

namespace vamor::platform {

// The protected form of `plain`. Creates the key file on first use. Throws std::runtime_error
// (never naming key bytes) when the key file cannot be created or is not a private 32-byte file.
std::string protect(std::string_view plain);

// The plaintext of a blob made by protect() for this user; nullopt when it does not open
// (no key file, another key, changed bytes, not a blob) or the key file is unusable.
std::optional<std::string> unprotect(std::string_view blob);

// This user's key, read once (made on first use) and held for sealing many small pieces, such as
// the rows of a cache, each as protect() seals a blob: seal(x) opens with unprotect() and the other
// way round. The constructor throws as protect() does.
class Protector {
public:
    Protector();
    ~Protector();
    Protector(const Protector&) = delete;
    Protector& operator=(const Protector&) = delete;

    std::string seal(std::string_view plain) const;
    // nullopt for a blob of another key, a changed one or no blob at all.
    std::optional<std::string> open(std::string_view blob) const;

private:
    std::unique_ptr<crypto::KeyGuard> key_;
};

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
