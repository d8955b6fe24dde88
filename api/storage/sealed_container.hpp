// The password-based container shared by the sealed database and encrypted backups:
//   magic(8) | salt(16) | nonce(12) | AES-256-GCM ciphertext(n) | tag(16)
// key = PBKDF2-HMAC-SHA256(password bytes, salt, 200000 iterations, 32 bytes); the magic is the
// GCM associated data, so a container of one kind never opens as the other.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vamor {

// A failure of the sealed database or backup container, with the Chinese message to show.
struct CryptoError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace vamor

namespace vamor::container {

inline constexpr std::size_t kMagicSize = 8;
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kHeaderSize = 36;  // magic + salt + nonce
inline constexpr std::size_t kMinSize = 52;     // header + tag: an empty plaintext
inline constexpr int kIterations = 200000;

enum class OpenFailure { not_container, not_authentic };

struct OpenError : std::runtime_error {
    OpenError(OpenFailure k, const char* what) : std::runtime_error(what), kind(k) {}
    OpenFailure kind;
};

// A new container of `plain` with fresh salt and nonce. `magic` must be 8 bytes.
std::string seal(std::string_view magic, std::string_view plain, std::string_view password);

// The plaintext. Throws OpenError: not_container when `blob` is shorter than kMinSize or does not
// begin with `magic`; not_authentic for a wrong password or any changed byte.
std::string open(std::string_view magic, std::string_view blob, std::string_view password);

// Receives a file's output piece by piece, in order.
using Sink = std::function<void(std::string_view)>;

// The same containers streamed from a file in small pieces, so a large database never has to fit
// in memory. seal_file hands the container of file `src` to `sink`. open_file hands the plaintext of
// container file `src` to `sink` (nullptr: only check it); the pieces are authentic only once it
// returns. `sink` runs on one thread at a time, not always the caller's. Both throw what `sink`
// throws and filesystem_error; open_file also OpenError, as open().
void seal_file(std::string_view magic, const std::filesystem::path& src, std::string_view password, const Sink& sink);
void open_file(std::string_view magic, const std::filesystem::path& src, std::string_view password, const Sink& sink);

}  // namespace vamor::container

namespace vamor::db_crypto {

inline constexpr std::string_view MAGIC = "VAMORDB1";

// Database containers. The password is used exactly as given (no trimming, no length rule).
// Decryption throws CryptoError "不是有效的加密库文件" or "库密码错误或文件已损坏".
std::string encrypt_bytes(std::string_view plain, std::string_view password);
std::string decrypt_bytes(std::string_view blob, std::string_view password);
// File forms, streamed: the destination is replaced atomically, and by decrypt_file only with an
// authentic plaintext. File errors throw filesystem_error.
void encrypt_file(const std::filesystem::path& src, const std::filesystem::path& dst, std::string_view password);
void decrypt_file(const std::filesystem::path& src, const std::filesystem::path& dst, std::string_view password);
// Streams the plaintext of container file `src` to `sink` (nullptr: only checks the container);
// the pieces are authentic only once it returns. Throws as decrypt_bytes, and what `sink` throws.
void decrypt_stream(const std::filesystem::path& src, std::string_view password, const container::Sink& sink);

}  // namespace vamor::db_crypto

namespace vamor::backup_crypto {

inline constexpr std::string_view MAGIC = "VAMORBK1";

// Backup containers. The password is trimmed and must keep at least 6 characters
// ("备份密码至少 6 位"). Decryption throws CryptoError "不是加密备份文件" or "备份密码错误或文件已损坏".
std::string encrypt_backup_bytes(std::string_view plain, std::string_view password);
std::string decrypt_backup_bytes(std::string_view blob, std::string_view password);

// True when the file's first 8 bytes are MAGIC; false on any read error.
bool is_encrypted_backup(const std::filesystem::path& path);

}  // namespace vamor::backup_crypto
