/*
 * Signs and checks HS256 tokens and holds the base64url coding that the check needs. Signing is
 * left to libjwt. Verification settles the algorithm and signature itself, and only then lets
 * libjwt read the claims and tests their expiry.
 */
#include "api/auth/tokens.hpp"

#include <jwt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace vamor::auth {
namespace {

struct JwtFree {
    void operator()(jwt_t* j) const { jwt_free(j); }
};
using JwtPtr = std::unique_ptr<jwt_t, JwtFree>;
// libjwt's strings come from malloc, so they need free, not delete.
struct CFree {
    void operator()(char* p) const { std::free(p); }
};
using CString = std::unique_ptr<char, CFree>;

// The index of a character is its 6-bit value; b64_value is the inverse and must change with it.
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// Returns an empty string on failure, which the caller must not take for a signature.
std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
              data.size(), out, &len))
        return {};
    return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    // An upper bound: a 32-byte signature reserves 44 characters and fills 43.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Through unsigned char, because a byte from 0x80 up could otherwise sign-extend over its
        // neighbours' bits.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        // One byte left makes two characters and two bytes make three: "f" gives "Zg", "fo" gives
        // "Zm8".
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        if (rest == 2) out += kB64[(v >> 6) & 63];
    }
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    // A single leftover character carries 6 bits, too few for a byte, so no encoder produces this
    // length.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = b64_value(c);
        if (v < 0) return std::nullopt;
        // Old bits shift out at the top of acc, which is well defined for unsigned. Only the
        // lowest 12 bits at most are still needed.
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        // Four characters bring bits to 6, 12, 10 and 8, so bytes come out at the second, third
        // and fourth. The 2 or 4 bits left by a shorter last group are dropped.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

std::string sign_hs256(const Json& claims, std::string_view secret) {
    if (secret.empty()) throw std::invalid_argument("empty signing secret");
    jwt_t* raw = nullptr;
    if (jwt_new(&raw) != 0) throw std::runtime_error("jwt_new failed");
    // Owned at once, so that the throws below free it.
    JwtPtr jwt(raw);
    const std::string key(secret);
    if (jwt_set_alg(jwt.get(), JWT_ALG_HS256, reinterpret_cast<const unsigned char*>(key.data()),
                    static_cast<int>(key.size())) != 0)
        throw std::runtime_error("jwt_set_alg failed");
    if (jwt_add_grants_json(jwt.get(), claims.dump().c_str()) != 0) throw std::runtime_error("jwt claims refused");
    CString token(jwt_encode_str(jwt.get()));
    if (!token) throw std::runtime_error("jwt encoding failed");
    return token.get();
}

std::optional<Json> verify_hs256(std::string_view token, std::string_view secret, std::int64_t now) {
    if (secret.empty()) return std::nullopt;
    const auto dot1 = token.find('.');
    // A missing first dot carries npos through to the test below. "a.b" fails there on dot2, and
    // "a.b.c.d" on the search for a third dot.
    const auto dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) return std::nullopt;

    // The algorithm first: "none", HS512 or RS256 with our secret as a public key must never pass.
    const auto header_text = base64url_decode(token.substr(0, dot1));
    if (!header_text || header_text->size() > 1024) return std::nullopt;  // a header is a few dozen bytes
    // With exceptions off, bad JSON yields a discarded value, which the is_object test refuses.
    const Json header = Json::parse(*header_text, nullptr, false);
    if (!header.is_object()) return std::nullopt;
    const auto alg = header.find("alg");
    if (alg == header.end() || !alg->is_string() || alg->get_ref<const std::string&>() != "HS256") return std::nullopt;

    // The signature covers the header and payload as sent, dot included, not their decoded form.
    // Comparing encoded text allows one spelling of each signature; a padded one already differs
    // in length.
    const std::string expected = base64url_encode(hmac_sha256(secret, token.substr(0, dot2)));
    const std::string_view given = token.substr(dot2 + 1);
    // The empty test matters: after a failed HMAC, a token ending in its second dot would
    // otherwise match.
    if (expected.empty() || given.size() != expected.size() ||
        CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0)
        return std::nullopt;

    // Signature good: let libjwt parse the claims.
    jwt_t* raw = nullptr;
    const std::string key(secret);
    // A string_view need not end in a NUL, and libjwt reads a C string.
    const std::string tok(token);
    if (jwt_decode(&raw, tok.c_str(), reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size())) != 0)
        return std::nullopt;
    JwtPtr jwt(raw);
    // A null name asks for all claims as one JSON object.
    CString grants(jwt_get_grants_json(jwt.get(), nullptr));
    if (!grants) return std::nullopt;
    Json claims = Json::parse(grants.get(), nullptr, false);
    if (!claims.is_object()) return std::nullopt;
    const auto exp = claims.find("exp");
    // A token without exp is refused, and one whose exp equals now has expired: at 1000, exp 1000
    // fails and 1000.5 passes.
    if (exp == claims.end() || !exp->is_number() || exp->get<double>() <= static_cast<double>(now)) return std::nullopt;
    return claims;
}

}  // namespace vamor::auth
