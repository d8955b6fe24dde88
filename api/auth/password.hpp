// bcrypt password hashes ($2b$, 12 rounds) through libcrypt.
#pragma once

#include <string>

namespace vamor::auth {

// bcrypt hash of the UTF-8 bytes of `plain`, 12 rounds. Throws std::runtime_error on failure.
std::string hash_password(const std::string& plain);

// True when `plain` matches `hashed`; false on any error (empty or malformed hash included).
bool verify_password(const std::string& plain, const std::string& hashed);

}  // namespace vamor::auth
