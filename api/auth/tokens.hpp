// HS256 JSON Web Tokens (libjwt for encoding). Verification checks the header's algorithm before
// anything else and compares signatures in constant time; libjwt 1.10 trusts the header's `alg`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace vamor::auth {

// Signs the claims object with `secret`. Throws std::invalid_argument for an empty secret and
// std::runtime_error when encoding fails.
std::string sign_hs256(const Json& claims, std::string_view secret);

// The claims of `token` when it has three parts, its header says "alg":"HS256", its signature is
// the HMAC-SHA256 of `secret`, and its numeric `exp` lies after `now` (seconds since the epoch);
// nullopt in every other case, an empty secret included.
std::optional<Json> verify_hs256(std::string_view token, std::string_view secret, std::int64_t now);

std::string base64url_encode(std::string_view bytes);               // without padding
std::optional<std::string> base64url_decode(std::string_view text);  // padding optional

// Seconds since the epoch (UTC).
std::int64_t unix_now();

}  // namespace vamor::auth
