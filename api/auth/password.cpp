#include "api/auth/password.hpp"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace vamor::auth {
namespace {
constexpr unsigned long kRounds = 12;
}

std::string hash_password(const std::string& plain) {
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1) throw std::runtime_error("无法生成随机数");
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$2b$", kRounds, reinterpret_cast<const char*>(random), sizeof random, salt, sizeof salt))
        throw std::runtime_error("无法生成密码盐");
    auto data = std::make_unique<crypt_data>();
    const char* out = crypt_r(plain.c_str(), salt, data.get());
    if (!out || out[0] == '*') throw std::runtime_error("密码加密失败");
    std::string hashed(out);
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    return hashed;
}

bool verify_password(const std::string& plain, const std::string& hashed) {
    if (hashed.size() < 7 || hashed.rfind("$2", 0) != 0) return false;
    if (plain.find('\0') != std::string::npos) return false;
    auto data = std::make_unique<crypt_data>();
    const char* out = crypt_r(plain.c_str(), hashed.c_str(), data.get());
    if (!out || out[0] == '*') return false;
    const std::size_t n = std::strlen(out);
    const bool ok = n == hashed.size() && CRYPTO_memcmp(out, hashed.data(), n) == 0;
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    return ok;
}

}  // namespace vamor::auth
