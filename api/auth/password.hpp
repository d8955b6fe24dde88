// bcrypt password hashes ($2b$, 12 rounds) through libcrypt.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vamor::auth {

// bcrypt reads at most 72 bytes and stops at a NUL: a longer password, or one holding a NUL,
// would be stored as a shorter one that also signs in.
inline constexpr std::size_t kMaxPasswordBytes = 72;

// Why `plain` cannot be hashed whole, as a message for the user; nullopt when it can. Routes that
// set a password or second password answer 400 with it before anything is stored.
std::optional<std::string> password_problem(std::string_view plain);

// bcrypt hash of the UTF-8 bytes of `plain`, 12 rounds. Throws std::invalid_argument (the message
// of password_problem) for a password it cannot take whole, std::runtime_error on other failures.
std::string hash_password(const std::string& plain);

// True when `plain` matches `hashed`; false on any error (empty or malformed hash included).
bool verify_password(const std::string& plain, const std::string& hashed);

// True when `a` and `b` are one password to bcrypt, which reads at most the first 72 bytes (so
// verify_password of either against a hash of the other agrees); false when either holds a NUL
// byte. Runs in constant time in the content of both, without a bcrypt run.
bool same_password(std::string_view a, std::string_view b);

}  // namespace vamor::auth
