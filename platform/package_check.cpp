/*
 * Takes an update package from its address to the verdict on who issued it. updates_dir and
 * package_file_name say where to save it, Sha256 is fed the bytes and finished once, and
 * check_publisher receives that raw digest. It compares the digest with the expected one and then
 * verifies the signature over the digest bytes, not over the package. Only an empty result means
 * that the package passed.
 */
#include "platform/package_check.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <optional>
#include <stdexcept>

#include "common/text.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"

namespace vamor::platform {
namespace fs = std::filesystem;
namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Standard base64 (padding required, blanks and line breaks ignored); none when malformed.
std::optional<std::string> base64_decode(std::string_view text) {
    std::string clean;
    for (const char c : text)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') clean += c;
    if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
    std::string out(clean.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes, so these are cut off here. A 64-byte signature
    // has 88 characters: 66 bytes come back, and two equals signs leave 64.
    std::size_t pads = 0;
    while (pads < 2 && clean[clean.size() - 1 - pads] == '=') ++pads;
    out.resize(static_cast<std::size_t>(n) - pads);
    return out;
}

}  // namespace

fs::path updates_dir() {
    const std::string cache = env_text("XDG_CACHE_HOME");
    const std::string home = env_text("HOME");
    const fs::path base = !cache.empty() && fs::path(cache).is_absolute() ? fs::path(cache)
                                                                          : fs::path(home.empty() ? "/" : home) / ".cache";
    const fs::path dir = base / "Vamor系统" / "updates";
    create_private_dirs(dir);
    return dir;
}

std::string package_file_name(const std::string& url) {
    // The query goes first because it may hold a slash itself: a/app.deb?x=b/c gives app.deb,
    // while the other order would give c.
    std::string name = url.substr(0, url.find_first_of("?#"));
    name = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    const bool plain = !name.empty() && name.front() != '.' &&
                       name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") ==
                           std::string::npos;
    if (plain && name.size() > 4 && ascii_lower(name).ends_with(".deb")) return name;
    return "vamor-setup.deb";
}

struct Sha256::Ctx {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md{EVP_MD_CTX_new()};
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
    if (!ctx_->md || EVP_DigestInit_ex(ctx_->md.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 不可用");
}

// Defined here, where Ctx is complete; unique_ptr cannot delete a type that is only declared, as
// in the header.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view data) {
    if (EVP_DigestUpdate(ctx_->md.get(), data.data(), data.size()) != 1) throw std::runtime_error("SHA-256 计算失败");
}

std::string Sha256::finish() {
    // Room for the longest digest OpenSSL has; n then tells the real length, 32 for SHA-256.
    std::string out(EVP_MAX_MD_SIZE, '\0');
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx_->md.get(), reinterpret_cast<unsigned char*>(out.data()), &n) != 1)
        throw std::runtime_error("SHA-256 计算失败");
    out.resize(n);
    return out;
}

std::string check_publisher(const std::string& digest, const std::string& expected_sha256, const std::string& signature,
                            const std::string& public_key) {
    if (trim(public_key).empty()) return "未设置发布者签名公钥，无法校验安装包。请联系管理员设置后再更新。";
    const std::string expected = ascii_lower(trim(expected_sha256));
    if (expected.empty()) return "版本清单没有给出安装包的 SHA-256 校验值";
    if (trim(signature).empty()) return "版本清单没有给出安装包的发布者签名";
    if (expected != hex_lower(digest)) return "安装包的 SHA-256 与版本清单不符（文件可能被篡改或下载不完整）";
    const auto sig = base64_decode(trim(signature));
    if (!sig) return "发布者签名格式无效";
    // The BIO reads public_key in place without a copy, so the string must outlive it.
    const std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(public_key.data(), static_cast<int>(public_key.size())));
    const std::unique_ptr<EVP_PKEY, KeyFree> key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return "发布者签名公钥无效，无法校验安装包。请联系管理员检查设置。";
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // The digest type is null because Ed25519 does its own hashing; OpenSSL also wants the whole
    // message in one EVP_DigestVerify call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return "无法校验发布者签名";
    const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                                    reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
    // A wrong signature gives 0 and an error can give a negative number, so only exactly 1 may
    // pass.
    return ok == 1 ? std::string() : "发布者签名校验失败：安装包不是发布者签发的";
}

}  // namespace vamor::platform
