// The sealed standalone database. While the program runs it works on a plain working copy
// (platform::database_file); at exit the copy is encrypted into the sealed file
// (platform::sealed_database_file) and removed, so a copied data folder cannot be read without the
// database password. The password of the unsealed database is one process-wide value (guarded);
// the remembered one (platform::remembered_database_password) is protected for the current user.
//
// Life-cycle failures throw CryptoError with the Chinese message to show (for a damaged working
// database: the engine's own text); a file that cannot be read or written throws
// std::filesystem::filesystem_error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api/storage/sealed_container.hpp"

namespace vamor::db_crypto {

// True when the state file says enabled or the sealed file exists.
bool is_encryption_enabled();
// True when sealing is on, no password is held and the sealed file exists.
bool needs_unlock();

// Decrypts the sealed file into the working file (or accepts a lone working file), checks the
// database, holds the password and turns sealing on. After an unclean exit, when both files exist,
// the password is verified against the sealed file, the newer copy becomes the working state and
// the older one is kept, sealed with the same password, as vamor.db.unsealed-<stamp>.enc.
void unlock_database(std::string_view password, bool remember = false);
// Unlocks with the remembered password: false when there is none or unlocking fails.
bool try_unlock_with_remembered();
// Holds the password and writes a sealed copy of the working database at once.
void enable_encryption(std::string_view password, bool remember = false);
// Verifies the password, makes sure a readable working file exists, removes the sealed file.
void disable_encryption(std::string_view password);
void change_encryption_password(std::string_view old_password, std::string_view new_password, bool remember = false);

// Sealing at exit; call it after the service has stopped (it closes the idle pooled connections
// itself). When sealing applies (`force` or enabled, a password held, a working file),
// checkpoints the WAL, writes the sealed file, removes vamor.db and its -wal/-shm files and forgets
// the password. Does nothing when committed rows could not be gathered into the file. Never throws.
void seal_database(bool force = false) noexcept;

// Drops (and wipes) the held password, as after sealing.
void forget_password() noexcept;

struct Status {
    bool enabled = false;
    bool unlocked = false;
    bool has_enc_file = false;
    bool has_plain_file = false;
    bool remembered = false;
    std::string plain_path;
    std::string enc_path;
};
Status status();

}  // namespace vamor::db_crypto
