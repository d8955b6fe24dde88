#include "api/storage/sealed_container.hpp"

#include <array>
#include <fstream>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "common/aes_gcm.hpp"
#include "common/text.hpp"
#include "platform/atomic_file.hpp"

namespace vamor::container {
namespace {

struct KdfFree {
    void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

void derive_key(std::string_view password, std::string_view salt, crypto::Key& key) {
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "PBKDF2", nullptr));
    if (!kdf) throw std::runtime_error("PBKDF2 unavailable");
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) throw std::runtime_error("PBKDF2 context");
    unsigned int iterations = kIterations;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(password.data()), password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iterations),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_KDF_derive(ctx.get(), key.data(), key.size(), params) != 1) throw std::runtime_error("PBKDF2 derive");
}

}  // namespace

std::string seal(std::string_view magic, std::string_view plain, std::string_view password) {
    const std::string salt = crypto::random_bytes(kSaltSize);
    const std::string nonce = crypto::random_bytes(crypto::kNonceSize);
    crypto::KeyGuard k;
    derive_key(password, salt, k.key);
    std::string out;
    out.reserve(kMinSize + plain.size());
    out.append(magic).append(salt).append(nonce);
    out += crypto::gcm_encrypt(k.key, nonce, magic, plain);
    return out;
}

std::string open(std::string_view magic, std::string_view blob, std::string_view password) {
    if (blob.size() < kMinSize || blob.substr(0, kMagicSize) != magic)
        throw OpenError(OpenFailure::not_container, "not a container of this kind");
    crypto::KeyGuard k;
    derive_key(password, blob.substr(kMagicSize, kSaltSize), k.key);
    auto plain = crypto::gcm_decrypt(k.key, blob.substr(kMagicSize + kSaltSize, crypto::kNonceSize), magic,
                                     blob.substr(kHeaderSize));
    if (!plain) throw OpenError(OpenFailure::not_authentic, "container does not authenticate");
    return std::move(*plain);
}

}  // namespace vamor::container

namespace vamor::db_crypto {

std::string encrypt_bytes(std::string_view plain, std::string_view password) {
    return container::seal(MAGIC, plain, password);
}

std::string decrypt_bytes(std::string_view blob, std::string_view password) {
    try {
        return container::open(MAGIC, blob, password);
    } catch (const container::OpenError& e) {
        throw CryptoError(e.kind == container::OpenFailure::not_container ? "不是有效的加密库文件"
                                                                          : "库密码错误或文件已损坏");
    }
}

void encrypt_file(const std::filesystem::path& src, const std::filesystem::path& dst, std::string_view password) {
    std::string plain = platform::read_file(src);
    const std::string blob = encrypt_bytes(plain, password);
    OPENSSL_cleanse(plain.data(), plain.size());
    platform::write_file_atomic(dst, blob);
}

void decrypt_file(const std::filesystem::path& src, const std::filesystem::path& dst, std::string_view password) {
    platform::write_file_atomic(dst, decrypt_bytes(platform::read_file(src), password));
}

}  // namespace vamor::db_crypto

namespace vamor::backup_crypto {
namespace {

std::string backup_password(std::string_view password) {
    std::string pw = trim(password);
    if (u8_length(pw) < 6) throw CryptoError("备份密码至少 6 位");
    return pw;
}

}  // namespace

std::string encrypt_backup_bytes(std::string_view plain, std::string_view password) {
    return container::seal(MAGIC, plain, backup_password(password));
}

std::string decrypt_backup_bytes(std::string_view blob, std::string_view password) {
    const std::string pw = backup_password(password);
    try {
        return container::open(MAGIC, blob, pw);
    } catch (const container::OpenError& e) {
        throw CryptoError(e.kind == container::OpenFailure::not_container ? "不是加密备份文件"
                                                                          : "备份密码错误或文件已损坏");
    }
}

bool is_encrypted_backup(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<char, container::kMagicSize> head{};
    if (!in.read(head.data(), head.size())) return false;
    return std::string_view(head.data(), head.size()) == MAGIC;
}

}  // namespace vamor::backup_crypto
