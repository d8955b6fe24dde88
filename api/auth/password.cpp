/*
 * Hashes and checks passwords with libcrypt's bcrypt, and compares two plain passwords by digest.
 * Hashing and checking share one process-wide set of slots, so either call may block until another
 * bcrypt run ends.
 */
#include "api/auth/password.hpp"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <semaphore>
#include <stdexcept>
#include <thread>

namespace vamor::auth {
namespace {

// bcrypt's cost is an exponent: 12 means 4096 rounds, and each step up doubles the time.
constexpr unsigned long kRounds = 12;

// SHA-256 of the key bcrypt makes of `password`: its bytes and a closing NUL, cut to 72 bytes.
std::array<unsigned char, 32> key_digest(std::string_view password) {
    std::string key;
    // Room for the closing NUL is taken first: a later reallocation would leave a copy of the
    // password in freed memory that the cleanse below never reaches.
    key.reserve(password.size() + 1);
    key.append(password);
    key.push_back('\0');
    if (key.size() > kMaxPasswordBytes) key.resize(kMaxPasswordBytes);
    std::array<unsigned char, 32> digest{};
    unsigned int n = 0;
    const bool ok = EVP_Digest(key.data(), key.size(), digest.data(), &n, EVP_sha256(), nullptr) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok || n != digest.size()) throw std::runtime_error("无法计算摘要");
    return digest;
}

// bcrypt takes all of one core for a quarter of a second: a flood of sign-ins running every hash
// at once would leave no core for the rest of the service. One core stays free.
std::counting_semaphore<>& hash_slots() {
    // hardware_concurrency may return 0. The signed cast makes that -1 and max lifts it to 1; 8
    // cores give 7 slots.
    static std::counting_semaphore<> slots(std::max<std::ptrdiff_t>(1, static_cast<std::ptrdiff_t>(std::thread::hardware_concurrency()) - 1));
    return slots;
}

// crypt_r under one of the hash slots.
const char* gated_crypt(const char* phrase, const char* setting, crypt_data* data) {
    hash_slots().acquire();
    // The result points into data, so callers must finish with it before wiping or freeing data.
    const char* out = crypt_r(phrase, setting, data);
    hash_slots().release();
    return out;
}

}  // namespace

std::optional<std::string> password_problem(std::string_view plain) {
    if (plain.find('\0') != std::string_view::npos) return "密码不能包含空字符";
    if (plain.size() > kMaxPasswordBytes)
        return "密码不能超过 " + std::to_string(kMaxPasswordBytes) + " 个字节（约 24 个汉字）";
    return std::nullopt;
}

std::string hash_password(const std::string& plain) {
    if (const auto problem = password_problem(plain)) throw std::invalid_argument(*problem);
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1) throw std::runtime_error("无法生成随机数");
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$2b$", kRounds, reinterpret_cast<const char*>(random), sizeof random, salt, sizeof salt))
        throw std::runtime_error("无法生成密码盐");
    // crypt_data is too large to put on the stack lightly, and make_unique zeroes it, which
    // crypt_r expects on first use.
    auto data = std::make_unique<crypt_data>();
    const char* out = gated_crypt(plain.c_str(), salt, data.get());
    // libcrypt can report failure as a text starting with '*' instead of a null pointer.
    if (!out || out[0] == '*') throw std::runtime_error("密码加密失败");
    std::string hashed(out);
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    return hashed;
}

bool verify_password(const std::string& plain, const std::string& hashed) {
    if (hashed.size() < 7 || hashed.rfind("$2", 0) != 0) return false;
    // c_str() would end at the NUL, so "abc", NUL, "x" would pass for "abc".
    if (plain.find('\0') != std::string::npos) return false;
    auto data = std::make_unique<crypt_data>();
    const char* out = gated_crypt(plain.c_str(), hashed.c_str(), data.get());
    if (!out || out[0] == '*') return false;
    const std::size_t n = std::strlen(out);
    // The old hash served as the setting, giving salt and cost. Lengths are compared first so that
    // CRYPTO_memcmp stays inside both texts.
    const bool ok = n == hashed.size() && CRYPTO_memcmp(out, hashed.data(), n) == 0;
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    return ok;
}

bool same_password(std::string_view a, std::string_view b) {
    const bool usable = a.find('\0') == std::string_view::npos && b.find('\0') == std::string_view::npos;
    const auto da = key_digest(a), db = key_digest(b);
    return CRYPTO_memcmp(da.data(), db.data(), da.size()) == 0 && usable;
}

}  // namespace vamor::auth
