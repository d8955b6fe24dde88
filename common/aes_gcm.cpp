/*
 * Encrypts and authenticates data with AES-256-GCM through OpenSSL's EVP calls. A GcmStream takes
 * key, nonce and additional data at construction, then the text through update, and ends with one
 * finish call that makes or checks the tag. The two whole-string functions run that sequence and
 * keep the tag behind the ciphertext. Errors in setup and update throw, while a failed tag check
 * comes back as false or an empty optional.
 */
#include "common/aes_gcm.hpp"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace vamor::crypto {
namespace {

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// EVP takes int lengths; whole database files may exceed that, so feed them in slices.
constexpr std::size_t kSlice = 1u << 30;

}  // namespace

void GcmStream::CtxFree::operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }

// One key must never see the same nonce for two encryptions: GCM loses both secrecy and
// authenticity then.
GcmStream::GcmStream(Mode mode, const Key& key, std::string_view nonce, std::string_view aad)
    : ctx_(EVP_CIPHER_CTX_new()) {
    // EVP gets only a pointer to the nonce, so a shorter one would be read past its end.
    if (nonce.size() != kNonceSize) throw std::runtime_error("GCM nonce size");
    if (!ctx_) throw std::runtime_error("EVP_CIPHER_CTX_new");
    const int ok = mode == Mode::encrypt
                       ? EVP_EncryptInit_ex(ctx_.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes(nonce))
                       : EVP_DecryptInit_ex(ctx_.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes(nonce));
    if (ok != 1) throw std::runtime_error("AES-256-GCM init");
    int len = 0;
    // A null output makes EVP take these bytes as additional data, covered by the tag but not
    // encrypted; they must go in before any text.
    if (!aad.empty() && EVP_CipherUpdate(ctx_.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1)
        throw std::runtime_error("AES-256-GCM aad");
}

GcmStream::~GcmStream() = default;

// `out` needs room for in.size() bytes, as GCM output is as long as its input. An input of 2.5 GiB
// goes in as slices of 1, 1 and 0.5 GiB. When decrypting, what lands in `out` is unproven until
// finish_verify returns true.
void GcmStream::update(std::string_view in, unsigned char* out) {
    std::size_t done = 0;
    while (done < in.size()) {
        const std::size_t n = std::min(kSlice, in.size() - done);
        int len = 0;
        if (EVP_CipherUpdate(ctx_.get(), out + done, &len, bytes(in.substr(done, n)), static_cast<int>(n)) != 1)
            throw std::runtime_error("AES-256-GCM update");
        done += static_cast<std::size_t>(len);
    }
}

// GCM's final step writes no bytes, so the tag buffer can stand in as its output before the tag is
// fetched into it.
std::string GcmStream::finish_tag() {
    std::string tag(kTagSize, '\0');
    int len = 0;
    if (EVP_EncryptFinal_ex(ctx_.get(), bytes(tag), &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), bytes(tag)) != 1)
        throw std::runtime_error("AES-256-GCM encrypt");
    return tag;
}

// The expected tag has to be set first, since the final call does the comparison.
bool GcmStream::finish_verify(std::string_view tag) {
    if (tag.size() != kTagSize) return false;
    std::string copy(tag);  // EVP wants a writable buffer
    unsigned char sink[16];
    int len = 0;
    return EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), bytes(copy)) == 1 &&
           EVP_DecryptFinal_ex(ctx_.get(), sink, &len) == 1;
}

// A plain memset on a dying object may be optimised away; this call is not.
KeyGuard::~KeyGuard() { OPENSSL_cleanse(key.data(), key.size()); }

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    // The size test comes first, so the cast to int cannot cut the length short.
    if (n > INT_MAX || RAND_bytes(bytes(out), static_cast<int>(n)) != 1)
        throw std::runtime_error("secure random source unavailable");
    return out;
}

// The result is header, ciphertext, tag. The header is copied in clear, and the tag covers it only
// if the caller puts it in `aad` too.
std::string gcm_encrypt(const Key& key, std::string_view nonce, std::string_view aad, std::string_view plain,
                        std::string_view header) {
    GcmStream gcm(GcmStream::Mode::encrypt, key, nonce, aad);
    std::string out;
    out.reserve(header.size() + plain.size() + kTagSize);
    out.append(header);
    out.resize(header.size() + plain.size());
    gcm.update(plain, bytes(out) + header.size());
    out += gcm.finish_tag();
    return out;
}

// `sealed` starts at the ciphertext, without any header. A bare tag that verifies gives an empty
// string, not an empty optional.
std::optional<std::string> gcm_decrypt(const Key& key, std::string_view nonce, std::string_view aad,
                                       std::string_view sealed) {
    if (sealed.size() < kTagSize) return std::nullopt;
    const std::string_view body = sealed.substr(0, sealed.size() - kTagSize);
    GcmStream gcm(GcmStream::Mode::decrypt, key, nonce, aad);
    std::string out(body.size(), '\0');
    gcm.update(body, bytes(out));
    if (!gcm.finish_verify(sealed.substr(body.size()))) {
        // Unauthenticated plaintext must not linger in freed memory either.
        OPENSSL_cleanse(out.data(), out.size());
        return std::nullopt;
    }
    return out;
}

}  // namespace vamor::crypto
