// AES-256-GCM over whole buffers (OpenSSL EVP), shared by the sealed container and the per-user
// protection of remembered passwords.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_cipher_ctx_st;  // OpenSSL's EVP_CIPHER_CTX

namespace vamor::crypto {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

using Key = std::array<unsigned char, kKeySize>;

// Key material that wipes itself when it goes out of scope.
struct KeyGuard {
    Key key{};
    KeyGuard() = default;
    KeyGuard(const KeyGuard&) = delete;
    KeyGuard& operator=(const KeyGuard&) = delete;
    ~KeyGuard();
};

// One AES-256-GCM pass fed in pieces, for data too large to hold in memory at once.
// Throws std::runtime_error when the cipher cannot be set up or fails.
class GcmStream {
public:
    enum class Mode { encrypt, decrypt };
    // `nonce` must be kNonceSize bytes; `aad` is authenticated, not encrypted.
    GcmStream(Mode mode, const Key& key, std::string_view nonce, std::string_view aad);
    ~GcmStream();
    GcmStream(const GcmStream&) = delete;
    GcmStream& operator=(const GcmStream&) = delete;

    // Runs `in` through the cipher into `out`, which takes in.size() bytes.
    void update(std::string_view in, unsigned char* out);
    // Encryption only, after the last update: the kTagSize-byte tag.
    std::string finish_tag();
    // Decryption only, after the last update: true when `tag` authenticates all that was fed.
    bool finish_verify(std::string_view tag);

private:
    struct CtxFree {
        void operator()(evp_cipher_ctx_st* c) const;
    };
    std::unique_ptr<evp_cipher_ctx_st, CtxFree> ctx_;
};

// `n` bytes from the operating system's secure random source. Throws std::runtime_error.
std::string random_bytes(std::size_t n);

// `header` (not encrypted), the ciphertext and the 16-byte tag, the plaintext encrypted straight
// into place: a large plaintext is not copied again. `nonce` must be kNonceSize bytes.
// Throws std::runtime_error when the cipher cannot be set up.
std::string gcm_encrypt(const Key& key, std::string_view nonce, std::string_view aad, std::string_view plain,
                        std::string_view header = {});

// The plaintext, or nullopt when `sealed` (ciphertext + tag) does not authenticate under
// key, nonce and aad (a wrong key or any changed byte) or is shorter than the tag.
std::optional<std::string> gcm_decrypt(const Key& key, std::string_view nonce, std::string_view aad,
                                       std::string_view sealed);

}  // namespace vamor::crypto
