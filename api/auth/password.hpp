// bcrypt password hashes ($2b$, 12 rounds) through libcrypt.
#pragma once

#include <string>
#include <string_view>

namespace vamor::auth {

// bcrypt hash of the UTF-8 bytes of `plain`, 12 rounds. Throws std::runtime_error on failure.
std::string hash_password(const std::string& plain);

// True when `plain` matches `hashed`; false on any error (empty or malformed hash included).
bool verify_password(const std::string& plain, const std::string& hashed);

// True when `a` and `b` are one password to bcrypt, which reads at most the first 72 bytes (so
// verify_password of either against a hash of the other agrees); false when either holds a NUL
// byte. Runs in constant time in the content of both, without a bcrypt run.
bool same_password(std::string_view a, std::string_view b);

}  // namespace vamor::auth
