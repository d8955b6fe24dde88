#include "common/aes_gcm.hpp"

#include <algorithm>
#include <climits>
#include <memory>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace vamor::crypto {
namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// EVP takes int lengths; whole database files may exceed that, so feed them in slices.
constexpr std::size_t kSlice = 1u << 30;

CtxPtr init(bool encrypt, const Key& key, std::string_view nonce, std::string_view aad) {
    if (nonce.size() != kNonceSize) throw std::runtime_error("GCM nonce size");
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw std::runtime_error("EVP_CIPHER_CTX_new");
    const int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes(nonce))
                           : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes(nonce));
    if (ok != 1) throw std::runtime_error("AES-256-GCM init");
    int len = 0;
    if (!aad.empty() && EVP_CipherUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1)
        throw std::runtime_error("AES-256-GCM aad");
    return ctx;
}

// Runs `in` through the cipher into `out` (same size; GCM is a stream mode).
bool update(EVP_CIPHER_CTX* ctx, std::string_view in, unsigned char* out) {
    std::size_t done = 0;
    while (done < in.size()) {
        const std::size_t n = std::min(kSlice, in.size() - done);
        int len = 0;
        if (EVP_CipherUpdate(ctx, out + done, &len, bytes(in.substr(done, n)), static_cast<int>(n)) != 1) return false;
        done += static_cast<std::size_t>(len);
    }
    return true;
}

}  // namespace

KeyGuard::~KeyGuard() { OPENSSL_cleanse(key.data(), key.size()); }

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (n > INT_MAX || RAND_bytes(bytes(out), static_cast<int>(n)) != 1)
        throw std::runtime_error("secure random source unavailable");
    return out;
}

std::string gcm_encrypt(const Key& key, std::string_view nonce, std::string_view aad, std::string_view plain) {
    auto ctx = init(true, key, nonce, aad);
    std::string out(plain.size() + kTagSize, '\0');
    int len = 0;
    if (!update(ctx.get(), plain, bytes(out)) || EVP_EncryptFinal_ex(ctx.get(), bytes(out) + plain.size(), &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), bytes(out) + plain.size()) != 1)
        throw std::runtime_error("AES-256-GCM encrypt");
    return out;
}

std::optional<std::string> gcm_decrypt(const Key& key, std::string_view nonce, std::string_view aad,
                                       std::string_view sealed) {
    if (sealed.size() < kTagSize) return std::nullopt;
    const std::string_view body = sealed.substr(0, sealed.size() - kTagSize);
    std::string tag(sealed.substr(body.size()));
    auto ctx = init(false, key, nonce, aad);
    std::string out(body.size(), '\0');
    int len = 0;
    const bool ok = update(ctx.get(), body, bytes(out)) &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), bytes(tag)) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), bytes(out) + body.size(), &len) == 1;
    if (!ok) {
        // Unauthenticated plaintext must not linger in freed memory either.
        OPENSSL_cleanse(out.data(), out.size());
        return std::nullopt;
    }
    return out;
}

}  // namespace vamor::crypto
