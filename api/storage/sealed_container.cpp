/*
 * Turns plaintext into password-sealed containers and back, either whole in memory or streamed
 * through the chunk pipeline. Each call derives its own key from the password and the container's
 * salt, so no state is shared between calls. Both forms write the same layout, so what one seals
 * the other can open. The database and backup functions further down fix the magic, apply their
 * own password rules and turn OpenError into a CryptoError with the message to show.
 */
#include "api/storage/sealed_container.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <span>
#include <system_error>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "api/storage/chunk_pipeline.hpp"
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

// Fills the whole of `key`, whose size sets how many bytes are derived. Failures here are plain
// runtime_error, not OpenError, so the wrappers below pass them on untranslated.
void derive_key(std::string_view password, std::string_view salt, crypto::Key& key) {
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "PBKDF2", nullptr));
    if (!kdf) throw std::runtime_error("PBKDF2 unavailable");
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) throw std::runtime_error("PBKDF2 context");
    unsigned int iterations = kIterations;
    char digest[] = "SHA256";
    // The parameters hold pointers, not copies: password, salt, `iterations` and `digest` must
    // stay alive until EVP_KDF_derive returns. The 0 given with the digest makes OpenSSL measure
    // the string itself.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(password.data()), password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iterations),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_KDF_derive(ctx.get(), key.data(), key.size(), params) != 1) throw std::runtime_error("PBKDF2 derive");
}

[[noreturn]] void not_container() { throw OpenError(OpenFailure::not_container, "not a container of this kind"); }

std::string_view as_view(std::span<char> s) { return {s.data(), s.size()}; }
unsigned char* as_bytes(std::span<char> s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

std::string seal(std::string_view magic, std::string_view plain, std::string_view password) {
    // A fresh salt gives a different key even for a repeated password; together with the fresh
    // nonce this keeps a key and nonce pair from recurring, which GCM depends on.
    const std::string salt = crypto::random_bytes(kSaltSize);
    const std::string nonce = crypto::random_bytes(crypto::kNonceSize);
    crypto::KeyGuard k;
    derive_key(password, salt, k.key);
    return crypto::gcm_encrypt(k.key, nonce, magic, plain, std::string(magic) + salt + nonce);
}

std::string open(std::string_view magic, std::string_view blob, std::string_view password) {
    // The size test comes first so that the fixed offsets below lie inside `blob`: salt at 8,
    // nonce at 24, ciphertext and tag from 36. A blob of exactly 52 bytes leaves only the 16-byte
    // tag, an empty plaintext.
    if (blob.size() < kMinSize || blob.substr(0, kMagicSize) != magic) not_container();
    crypto::KeyGuard k;
    derive_key(password, blob.substr(kMagicSize, kSaltSize), k.key);
    auto plain = crypto::gcm_decrypt(k.key, blob.substr(kMagicSize + kSaltSize, crypto::kNonceSize), magic,
                                     blob.substr(kHeaderSize));
    if (!plain) throw OpenError(OpenFailure::not_authentic, "container does not authenticate");
    return std::move(*plain);
}

// Calls `sink` directly for the header and the tag, so unlike in open_file it must not be empty.
// The order is fixed: header, ciphertext, then the tag, which exists only after the last piece
// went through `gcm`.
void seal_file(std::string_view magic, const std::filesystem::path& src, std::string_view password, const Sink& sink) {
    platform::FileReader in(src);
    const std::string salt = crypto::random_bytes(kSaltSize);
    const std::string nonce = crypto::random_bytes(crypto::kNonceSize);
    crypto::KeyGuard k;
    derive_key(password, salt, k.key);
    sink(std::string(magic).append(salt).append(nonce));
    crypto::GcmStream gcm(crypto::GcmStream::Mode::encrypt, k.key, nonce, magic);
    storage::run_chunk_pipeline({
        .read = [&in](std::span<char> buf) { return in.read(buf); },
        .transform = [&gcm](std::span<char> piece) { gcm.update(as_view(piece), as_bytes(piece)); },
        .write = sink,
    });
    sink(gcm.finish_tag());
}

void open_file(std::string_view magic, const std::filesystem::path& src, std::string_view password, const Sink& sink) {
    platform::FileReader in(src);
    if (in.size() < kMinSize) not_container();
    std::array<char, kHeaderSize> header{};
    in.read_exact(header);
    const std::string_view head(header.data(), header.size());
    if (head.substr(0, kMagicSize) != magic) not_container();
    crypto::KeyGuard k;
    derive_key(password, head.substr(kMagicSize, kSaltSize), k.key);
    crypto::GcmStream gcm(crypto::GcmStream::Mode::decrypt, k.key, head.substr(kMagicSize + kSaltSize), magic);
    // A file of 1052 bytes leaves 1000 here. The size check above keeps this subtraction from
    // wrapping around.
    std::uintmax_t left = in.size() - kMinSize;  // the tag follows the ciphertext
    storage::run_chunk_pipeline({
        .read =
            [&in, &left](std::span<char> buf) {
                // Stops the reader right before the tag, which must not be decrypted as data. With
                // 1000 left and a 600-byte buffer the reads give 600, 400 and then 0. The minimum
                // is taken in the wider type, so the cast loses nothing.
                const auto n = static_cast<std::size_t>(std::min<std::uintmax_t>(left, buf.size()));
                in.read_exact(buf.first(n));
                left -= n;
                return n;
            },
        .transform = [&gcm](std::span<char> piece) { gcm.update(as_view(piece), as_bytes(piece)); },
        .write = sink,
    });
    std::array<char, crypto::kTagSize> tag{};
    in.read_exact(tag);
    if (!gcm.finish_verify(std::string_view(tag.data(), tag.size())))
        throw OpenError(OpenFailure::not_authentic, "container does not authenticate");
}

}  // namespace vamor::container

namespace vamor::db_crypto {

std::string encrypt_bytes(std::string_view plain, std::string_view password) {
    return container::seal(MAGIC, plain, password);
}

namespace {

// GCM cannot tell a wrong password from a changed byte, so both share one message.
CryptoError database_error(const container::OpenError& e) {
    return CryptoError(e.kind == container::OpenFailure::not_container ? "不是有效的加密库文件"
                                                                       : "库密码错误或文件已损坏");
}

}  // namespace

std::string decrypt_bytes(std::string_view blob, std::string_view password) {
    try {
        return container::open(MAGIC, blob, password);
    } catch (const container::OpenError& e) {
        throw database_error(e);
    }
}

void encrypt_file(const std::filesystem::path& src, const std::filesystem::path& dst, std::string_view password) {
    platform::AtomicFileWriter out(dst);
    container::seal_file(MAGIC, src, password, [&out](std::string_view piece) { out.write(piece); });
    out.commit();
}

void decrypt_stream(const std::filesystem::path& src, std::string_view password, const container::Sink& sink) {
    try {
        container::open_file(MAGIC, src, password, sink);
    } catch (const container::OpenError& e) {
        throw database_error(e);
    }
}

// The commit must stay after decrypt_stream, which returns only once the tag has verified; a throw
// before that leaves `dst` as it was.
void decrypt_file(const std::filesystem::path& src, const std::filesystem::path& dst, std::string_view password) {
    platform::AtomicFileWriter out(dst);
    decrypt_stream(src, password, [&out](std::string_view piece) { out.write(piece); });
    out.commit();
}

}  // namespace vamor::db_crypto

namespace vamor::backup_crypto {
namespace {

// Trims before counting, so five characters padded with spaces are still refused. Sealing and
// opening both go through here and therefore derive the key from the same trimmed text.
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
    // Runs before the blob is looked at: a too-short password is reported as such even when the
    // data is no container.
    const std::string pw = backup_password(password);
    try {
        return container::open(MAGIC, blob, pw);
    } catch (const container::OpenError& e) {
        throw CryptoError(e.kind == container::OpenFailure::not_container ? "不是加密备份文件"
                                                                          : "备份密码错误或文件已损坏");
    }
}

// Looks at the magic alone, so a damaged or cut-off backup can still give true and fail later in
// decrypt_backup_bytes. A file shorter than 8 bytes gives false.
bool is_encrypted_backup(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<char, container::kMagicSize> head{};
    if (!in.read(head.data(), head.size())) return false;
    return std::string_view(head.data(), head.size()) == MAGIC;
}

}  // namespace vamor::backup_crypto
